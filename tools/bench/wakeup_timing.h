// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QString>

// How often a master polling the simulator at 50 ms is woken, thread by
// thread: the voluntary context switches of each of its threads
// (/proc/PID/task/TID/status) over the transactions the simulator answered
// meanwhile, and its processor time (the scheduler's nanoseconds of each
// thread, /proc/PID/task/TID/schedstat) over the same span.
struct ThreadWakes
{
    // "main" for the process's first thread, else its own name; for a master
    // of several processes (mbpoll in an xterm) each process's first thread
    // is named by its program.
    QString name;
    long long switches = 0;
    double cpuSeconds = 0;
};

struct WakeupTimes
{
    QString error;
    std::vector<ThreadWakes> threads;  // in the order first seen, summed over the rounds
    long long transactions = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    std::vector<double> roundWakes;   // each round's wake-ups per transaction, all threads
    std::vector<double> roundShares;  // each round's processor share
    // The X server's own processor time over the same spans, for the masters
    // that draw on it (none for the others).
    double xServerCpuSeconds = 0;

    long long Switches() const;
};

// The window on X (xcb, on an Xvfb server of the benchmark's own), the window
// on Qt's offscreen platform, mbpoll -l 50 writing to a pipe and mbpoll -l 50
// in an xterm on the same X server (the peer that shows every reading, as the
// window does), taking turns on one simulator, each polling for `seconds`,
// `rounds` times over.
struct WakeupFigures
{
    WakeupTimes xcb;
    WakeupTimes offscreen;
    WakeupTimes mbpoll;
    WakeupTimes xterm;  // the xterm's threads and mbpoll's together
    // What the xterm's window showed at the end of each turn, from a dump of
    // its pixels: "644 × 364 pixels, text on 24, 24, 24 of its 24 lines".
    QString xtermPicture;
    int seconds = 0;
    int rounds = 0;
};

WakeupFigures WakeupRounds(int seconds, int rounds);

// Its rows of the table.
QString WakeupRows(const WakeupFigures& f);
