// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

#include "sensor-sim/sensor.h"

namespace tq::sim {

using Clock = std::chrono::steady_clock;

// The time one character of 8N1 (start, 8 data, stop bit) takes on the line.
Clock::duration CharacterTime(int baud);
// The silence that ends a Modbus RTU frame: 3.5 characters, and a fixed
// 1.75 ms above 19200 baud as the RTU rules have it.
Clock::duration FrameSilence(int baud);

// Cuts the received byte stream into request frames by the RTU rules: a
// frame ends at a silence of 3.5 characters. Every request of the service
// tool is 8 bytes, so 8 bytes whose CRC matches are taken at once rather
// than after the silence.
class RtuFramer
{
public:
    explicit RtuFramer(int baud);

    // Bytes that arrived at the given time. Returns the frames completed by
    // them, oldest first.
    std::vector<Bytes> Feed(const Bytes& bytes, Clock::time_point at);
    // A frame that the silence up to now has completed.
    std::optional<Bytes> Poll(Clock::time_point now);
    // When Poll will next have a frame, if bytes are pending.
    std::optional<Clock::time_point> Deadline() const;
    // Drops pending bytes (the line was reopened).
    void Reset();

private:
    Clock::duration silence_;
    Bytes pending_;
    Clock::time_point last_;
};

}  // namespace tq::sim
