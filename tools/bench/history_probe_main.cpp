// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-history-probe: the history window's rows of tq2296e-bench
// (history_probe.h), in a process that links what tq2296e links and no more,
// so that its memory is the program's: the window's library and Qt Charts
// under it come in when the window is first opened, as they do for the
// operator, and none of the benchmark's own libraries are there.
#include <QApplication>
#include <QByteArray>
#include <QString>

#include "tools/bench/history_probe.h"
#include "ui/window_system.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        return 2;
    }
    // As the program itself reaches the screen.
    tq::ui::PrepareWindowSystem();
    QApplication app(argc, argv);
    return RunHistoryProbe(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]).toInt(),
                           QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
}
