// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/faults.h"

namespace tq::sim {

namespace {

bool Due(int every, int n)
{
    return every > 0 && n % every == 0;
}

constexpr std::size_t kShortBy = 3;
constexpr int kNoiseBytes = 3;

}  // namespace

Bytes WithFaults(const FaultSetup& faults, int n, Bytes reply)
{
    if (reply.empty() || Due(faults.noReplyEvery, n)) {
        return {};
    }
    if (Due(faults.badCrcEvery, n) && reply.size() >= 2) {
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    if (Due(faults.shortReplyEvery, n)) {
        reply.resize(reply.size() > kShortBy ? reply.size() - kShortBy : 1);
    }
    if (Due(faults.garbageEvery, n)) {
        // Noise that differs from request to request but is the same on every
        // run, so that a failure can be repeated.
        unsigned state = static_cast<unsigned>(n) * 2654435761u;
        Bytes noise;
        for (int i = 0; i < kNoiseBytes; ++i) {
            state = state * 1103515245u + 12345u;
            noise.push_back(static_cast<std::uint8_t>(state >> 16));
        }
        reply.insert(reply.begin(), noise.begin(), noise.end());
    }
    return reply;
}

bool RepliesLate(const FaultSetup& faults, int n)
{
    return Due(faults.lateEvery, n);
}

bool VanishesAfter(const FaultSetup& faults, int n)
{
    return faults.vanishAfter > 0 && n == faults.vanishAfter;
}

}  // namespace tq::sim
