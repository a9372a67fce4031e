// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "tests/support/layer_names.h"
#include "tools/bench/query_timing.h"

// The same measurement transaction made by Debian's mbpoll (one process per
// query, so its start-up is part of every sample) against the simulator.
Timings MbpollRoundTrips(const QString& simulator, int n);

// Starts `program` with `args` n times, each run timed from its start to its
// exit; a run counts in `t` when it exits with 0 and its standard output
// passes `printedReadings`, else it counts as lost.
void TimeProcessRuns(const QString& program, const QStringList& args, int n, Timings* t,
                     const std::function<bool(const QByteArray&)>& printedReadings);

// Whether mbpoll is installed.
bool HaveMbpoll();
