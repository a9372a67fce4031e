// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// One read() or write() on the line, as the preloaded shim logs it.
struct WireRecord
{
    std::int64_t ns;     // CLOCK_MONOTONIC: after a read returned, before a write began
    char who;            // TQ_WIRE_WHO of the process
    char kind;           // 'R' or 'W'
    std::int32_t bytes;  // how many bytes the call moved
};
static_assert(sizeof(WireRecord) == 16);
