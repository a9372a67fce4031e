// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QString>

// The operator window with its history window, in a process of its own,
// offscreen, with the benchmark playing the sensor on a pseudo-terminal
// inside that process. First it polls at 50 ms through "循环", one run of
// polling taking turns in rounds: the history window closed (the main window
// alone, the record running), open on its traffic tab, open on its trend tab.
// What the traffic record holds against what was sent and answered, the
// delay from the reply's last byte written to the readings in the window
// (on the traffic tab), and each turn's processor time. Then, in a second
// process whose history window stays on its traffic tab, "单次" back to back
// until `transactions` have gone through the record: the resident memory
// before and after, then with the trend drawn, and where it went.
struct HistoryRound
{
    double closedSeconds = 0;
    double closedCpuSeconds = 0;
    double trafficSeconds = 0;
    double trafficCpuSeconds = 0;
    double trendSeconds = 0;
    double trendCpuSeconds = 0;
};

struct HistoryFigures
{
    std::vector<HistoryRound> rounds;
    QString error;
    double pollSeconds = 0;  // all the turns
    int sent = 0;            // requests handed to the port while polling
    int answered = 0;        // replies the sensor wrote
    int handled = 0;         // whole replies that reached the readings
    int recorded = 0;        // transactions the record holds for that run
    int intact = 0;          // of them: intact, with readings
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
    // On the traffic turns: the table's paints, and what they covered in
    // rows of its width, against the rows it shows.
    int tablePaints = 0;
    double tableRowsPainted = 0;
    double tableRowsVisible = 0;
    double fillSeconds = 0;
    long rssMainKiB = 0;      // the main window alone
    long rssOpenKiB = 0;      // history window open, record empty
    long rssOpenFileKiB = 0;  // of it, pages of files (libraries, fonts)
    long rssFullAnonKiB = 0;  // of rssFullKiB, the program's own (anonymous)
    long rssFullKiB = 0;      // after `transactions`
    long rssTrendKiB = 0;     // the same with the trend tab drawn
    // Of each: the program's own (anonymous), pages of files, and of those
    // the fonts' and the libraries only the history window loads (its own,
    // Qt Charts, Qt OpenGL).
    long rssOpenAnonKiB = 0;
    long rssOpenFontsKiB = 0;
    long rssOpenLibsKiB = 0;
    long rssFullFileKiB = 0;
    long rssFullFontsKiB = 0;
    long rssFullLibsKiB = 0;
    long rssTrendAnonKiB = 0;
    long rssTrendFileKiB = 0;
    long rssTrendFontsKiB = 0;
    long rssTrendLibsKiB = 0;
    // Where the growth from rssOpenKiB went, as the parts count their own
    // memory: the record's transactions, the table's rows (the model's index
    // and the view's row sections), the trend's points.
    long recordKiB = 0;
    long tableKiB = 0;
    long trendKiB = 0;
    int trendPoints = 0;
};

// Parent side: starts this program in probe mode and reads its figures.
// Each of the `rounds` polls `turnSeconds` in each of the three states.
HistoryFigures ProbeHistoryWindow(int turnSeconds, int transactions, int rounds);

// Child side (tq2296e-history-probe DIR TURN TRANSACTIONS ROUNDS),
// inside a QApplication: prints its figures as key=value lines. With no
// ROUNDS the window stays on its traffic tab until the memory after the
// TRANSACTIONS has been taken; with no TRANSACTIONS none are added.
int RunHistoryProbe(const QString& programDir, int turnSeconds, int transactions, int rounds);
