// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The network part (--only network): round trips polled every 50 ms through
// Debian's ser2net, raw and rfc2217, beside a local pseudo-terminal. On each
// path the benchmark answers the request itself the moment it arrives (so no
// sensor's time is in the figure) and times two masters: the tool (start-up,
// the port component, the response handler) and a bare client that only
// writes the request and reads the reply with plain system calls. The bare
// client's figure is the path's own cost (ser2net's added delay is the bare
// ser2net figure less the bare pseudo-terminal one); the tool's less the
// bare client's is what the tool adds. The simulator's rows through ser2net
// follow for reference. Returns the rows as a Markdown table.
QString NetworkRows(const QString& simulator, int n, bool* ok);
