// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QString>

struct Timings
{
    std::vector<double> ms;  // one sample per query that was answered
    int lost = 0;            // queries whose reply never came
    QString error;
};

// "单次" against the simulator on a pseudo-terminal, through start-up, the
// real serial port component and the in-memory panel: from the request
// written to the readings shown, for each of n queries. `simOptions` go to
// the simulator (--pace makes it answer at the line's speed).
Timings QueryRoundTrips(const QString& simulator, const QStringList& simOptions, int n);

// The delay the program adds: from the moment the last byte of a reply is
// written onto the line (by the benchmark, playing the sensor) to the
// readings shown, for each of n queries.
Timings ReplyToDisplay(int n);
