// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/harness/percentiles.h"
#include "tests/support/layer_names.h"

#include <algorithm>
#include <cmath>

double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    // Ten samples at p = 95 give rank ceil(9.5) = 10, the largest; p = 0 gives rank 0, clamped to
    // 1, the smallest.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    const auto index =
        static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(samples.size())));
    return samples[index - 1];
}
