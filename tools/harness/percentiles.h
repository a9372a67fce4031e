// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

// The p-th percentile (0 ... 100) of the samples by the nearest-rank rule; 0
// for no samples.
double Percentile(std::vector<double> samples, double p);
