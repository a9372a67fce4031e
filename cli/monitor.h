// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tq::cli {

// `tq2296e-cli monitor --config FILE`: polls every line of the file at once
// (a thread each, its sensors in turn) and feeds the outputs until SIGTERM
// or SIGINT, which end it after the transactions in progress with every
// output whole (exit 0). SIGHUP reads the file again; a bad new file is
// said and the old one kept. A bad file at the start: one message, exit 2,
// nothing sent.
int RunMonitor(const QString& configPath);

}  // namespace tq::cli
