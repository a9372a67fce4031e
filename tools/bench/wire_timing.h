// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <QString>

// A master polling the simulator at 50 ms, timed by the preloaded shim at the
// system calls of both: request written to the reply's last byte read, split
// into the request's way (to the simulator's read of its last byte), the
// simulator's time (to its write of the reply) and the reply's way.
struct WireTimes
{
    QString error;
    std::vector<double> roundTripMs;
    std::vector<double> requestWayMs;
    std::vector<double> simulatorMs;
    std::vector<double> replyWayMs;
    int requests = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // of the master while it polled
    // Each round's processor share, in the order run, and its steady-clock
    // span (ns) in the log.
    std::vector<double> roundShares;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
};

// The tool's window, mbpoll -l 50 and tq2296e-cli watch --interval 50ms, one
// after the other on the same simulator, each polling for `seconds`, and that
// `rounds` times over: what a wake-up costs on a virtual machine drifts over
// minutes, and taking turns shares the drift out between the three.
struct WireFigures
{
    WireTimes tool;
    WireTimes mbpoll;
    WireTimes cli;
    bool loaded = false;  // a process spinning on each core meanwhile
    int spinners = 0;
};

bool HaveWireShim();
// Without `window` the window is left out (its figures carry the reason).
WireFigures WireRoundTrips(const QString& simulator, int seconds, int rounds, bool loaded,
                           bool window = true);
