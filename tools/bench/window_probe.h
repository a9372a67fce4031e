// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>

// The operator window measured in a process of its own, offscreen: the time
// from launching the process to the window shown, its processor time and
// memory while it sits idle, and then while it polls the simulator at 50 ms.
struct WindowFigures
{
    QString error;
    double startUpMs = 0;
    double idleSeconds = 0;
    double idleCpuSeconds = 0;
    long idleRssKiB = 0;
    double pollSeconds = 0;
    double pollCpuSeconds = 0;
    int sent = 0;
    int handled = 0;
    double jitterMedianMs = 0;  // of |interval between requests - 50 ms|
    double jitterP99Ms = 0;
    double jitterMaxMs = 0;
    double intervalMeanMs = 0;
    long pollRssKiB = 0;
    int messages = 0;
};

// Parent side: starts the simulator and this program in probe mode.
WindowFigures ProbeWindow(const QString& simulator, int idleSeconds, int pollSeconds);

// Child side (tq2296e-bench --window-probe DIR IDLE POLL), inside a
// QApplication: prints its figures as key=value lines.
int RunWindowProbe(const QString& programDir, int idleSeconds, int pollSeconds);
