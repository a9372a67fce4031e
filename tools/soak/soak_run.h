// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QString>

struct SoakOptions
{
    int count = 10000;  // requests to send
    int periodMs = 50;  // polling period
    int warmUp = 100;   // requests before the memory baseline is taken
    long toleranceKiB = 512;
    QString simulator;  // the simulator's executable
};

struct SoakResult
{
    QString error;  // set when the run could not be made at all
    int sent = 0;
    int handled = 0;        // whole replies that reached the display
    int wrongReadings = 0;  // displays other than the simulator's 25.00 and 60.00
    QString pollCounter;    // lblCounter at the end
    QString eventCounter;   // lblErrCounter at the end
    std::vector<QString> messages;
    long rssStartKiB = 0;  // before polling
    long rssWarmKiB = 0;   // after the warm-up requests
    long rssEndKiB = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // processor time while polling

    int Lost() const;
    // No reply lost, no wrong reading, no message, memory flat after warm-up.
    bool Passed(const SoakOptions& options) const;
};

// Polls the simulator through start-up from comm.set, the real serial port
// component and the in-memory panel, as "循环" does, until count requests
// have gone out and the last reply has had time to come.
SoakResult RunSoak(const SoakOptions& options);
