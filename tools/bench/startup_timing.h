// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QString>

// Start-up of the window program, launch to first paint, in steps, over many
// launches: the tool (tq2296e-startup-probe, which links what tq2296e links
// and starts as its main does, from a program folder of its own with the
// simulator on COM1) taking turns with a plain Qt Widgets window in the same
// fonts (tq2296e-startup-peer), on one platform.
struct StartupSeries
{
    QString error;
    // Per launch, in ms.
    std::vector<double> total;        // launched to the first paint done
    std::vector<double> loading;      // launched to main(): exec, the dynamic loader, static setup
    std::vector<double> application;  // QApplication: the platform plugin, its display
    std::vector<double> fonts;        // the font database, fontconfig, the three fonts
    std::vector<double> window;       // the window made (start-up, the port) and shown
    std::vector<double> paint;        // shown to exposed and painted
    // Per launch, a second after the first paint, in KiB.
    std::vector<double> rssKiB;
    std::vector<double> fileKiB;  // RssFile: pages of libraries and fonts
    std::vector<double> anonKiB;  // RssAnon: the program's own
};

struct StartupFigures
{
    QString platform;  // "offscreen", or "xcb" on an Xvfb of its own
    QString error;
    int launches = 0;
    StartupSeries tool;
    StartupSeries peer;
};

// `launches` of each, alternating, after one of each not counted (the file
// cache warmed). An xcb figure needs Xvfb; without it the figures say so.
StartupFigures MeasureStartup(const QString& simulator, const QString& platform, int launches);

// The rows of the bench's table for these figures.
QString StartupRows(const std::vector<StartupFigures>& figures);
