// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The machine a benchmark ran on, in one line each.
QString CpuModel();
int Processors();
QString LoadAverage();  // the 1, 5 and 15 minute load averages
QString SystemLine();   // operating system, kernel, Qt and compiler
