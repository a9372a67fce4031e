// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The monitor's part (--only monitor): `tq2296e-cli monitor` beside
// collectd (Debian's collectd-core: its modbus plugin over RTU through
// libmodbus, with its mqtt, write_prometheus and csv plugins), both
// configured by the benchmark for the same sensors, lines, interval and
// outputs, taking turns in rounds on the same simulated lines.
//
// - One bus at the line's limit: 32 sensors on one line at 9600 baud, the
//   simulator pacing its replies; the time of one round (from the
//   simulator's own log: one request to address 1 to the next), beside a
//   bare client that only writes each request and reads its reply, which is
//   the simulated line's own time with the simulator's turnaround.
// - A site: 8 lines of 16 sensors polled every second with all three
//   outputs: processor time per reading, resident memory, and every reading
//   the simulators sent counted in each output.
struct MonitorBenchOptions
{
    int busSeconds = 10;   // each master's turn on the bus, per round
    int siteSeconds = 30;  // each master's measured turn on the site, per round
    int rounds = 2;
};

// The rows as a Markdown table with a line of notes after it; *ok false
// when a part could not run.
QString MonitorRows(const QString& simulator, const MonitorBenchOptions& o, bool* ok);
