// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The operator window with its history window open on the traffic tab, in a
// process of its own, offscreen, with the benchmark playing the sensor on a
// pseudo-terminal inside that process. First it polls at 50 ms through
// "循环": what the traffic record holds against what was sent and answered,
// the delay from the reply's last byte written to the readings in the window,
// and the processor time. Then "单次" back to back until `transactions` have
// gone through the record: the resident memory before and after.
struct HistoryFigures
{
    QString error;
    double pollSeconds = 0;
    double pollCpuSeconds = 0;  // the program's threads, without the sensor's
    int sent = 0;               // requests handed to the port while polling
    int answered = 0;           // replies the sensor wrote
    int handled = 0;            // whole replies that reached the readings
    int recorded = 0;           // transactions the record holds for that run
    int intact = 0;             // of them: intact, with readings
    int damaged = 0;
    int incomplete = 0;
    int none = 0;
    bool following = false;  // the table at its newest row after the run
    double delayMedianMs = 0;
    double delayP99Ms = 0;
    double delayMaxMs = 0;
    int delaySamples = 0;
    // Of the delay: the reply's bytes from the sensor's write() to the port
    // reader's read() (the kernel's pseudo-terminal hand-over), and from that
    // read() to the readings shown (this program).
    double handOverMedianMs = 0;
    double handOverP99Ms = 0;
    double ownMedianMs = 0;
    double ownP99Ms = 0;
    double ownMaxMs = 0;
    int transactions = 0;  // through the record in all, at the memory figure
    int kept = 0;
    int dropped = 0;
    int rows = 0;  // in the traffic table
    double fillSeconds = 0;
    long rssMainKiB = 0;      // the main window alone
    long rssOpenKiB = 0;      // history window open, record empty
    long rssOpenFileKiB = 0;  // of it, pages of files (libraries, fonts)
    long rssFullAnonKiB = 0;  // of rssFullKiB, the program's own (anonymous)
    long rssFullKiB = 0;      // after `transactions`
    long rssTrendKiB = 0;     // the same with the trend tab drawn
};

// Parent side: starts this program in probe mode and reads its figures.
// `closed`: the history window is closed again once open, as the operator
// may close it, and the record goes on; for comparison.
HistoryFigures ProbeHistoryWindow(int pollSeconds, int transactions, bool closed = false);

// Child side (tq2296e-bench --history-probe DIR POLL TRANSACTIONS [closed]),
// inside a QApplication: prints its figures as key=value lines.
int RunHistoryProbe(const QString& programDir, int pollSeconds, int transactions, bool closed);
