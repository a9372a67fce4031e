// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>

#include "tests/support/layer_names.h"
#include "tools/bench/cli_timing.h"
#include "tools/bench/history_probe.h"
#include "tools/bench/query_timing.h"
#include "tools/bench/startup_timing.h"
#include "tools/bench/wakeup_timing.h"
#include "tools/bench/window_probe.h"
#include "tools/bench/wire_timing.h"
#include "tools/soak/soak_run.h"

struct BenchFigures
{
    Timings roundTrip;
    Timings pacedRoundTrip;
    Timings replyToDisplay;
    Timings mbpoll;
    Timings cliRead;
    WireFigures wireQuiet;
    WireFigures wireLoaded;
    WakeupFigures wakeups;
    ScanFigures scanDefault;
    ScanFigures scanShort;
    WindowFigures window;
    std::vector<StartupFigures> startup;  // offscreen, then xcb
    HistoryFigures history;
    SoakResult soak;
    bool soakPassed = false;
    QMap<QString, double> micro;
    QString monitorRows;  // the monitor beside collectd, a table of its own
    QString loadBefore;
    QString loadAfter;
};

// The rows of the history window's figures in the table.
QString HistoryRows(const HistoryFigures& h);

// The rows of the two tq2296e-cli scans in the table.
QString ScanRows(const BenchFigures& f);

// docs/performance.md: the machine, the table, the method and the noise.
QString Report(const BenchFigures& f);
