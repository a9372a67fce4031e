// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>

// Runs tq2296e-bench-micro (Google Benchmark) beside this program and returns
// each benchmark's time per call in nanoseconds by name; empty on failure.
QMap<QString, double> MicroNanoseconds();
