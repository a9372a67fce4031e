// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sensor-sim/line.h"
#include "sensor-sim/options.h"
#include "sensor-sim/rtu_framer.h"
#include "sensor-sim/sensor.h"

namespace tq::sim {

// The running sensor: reads requests off the line, frames them, answers them
// with the delay, pace and faults it was given, and goes away when told to.
class Simulator
{
public:
    explicit Simulator(const SimOptions& options);

    // Runs until SIGINT, SIGTERM or SIGHUP, or until the sensor has gone away
    // for good. Returns the exit status.
    int Run();

private:
    // Part of a reply due at a time; the last part of a reply carries what
    // happens once it is out.
    struct Chunk
    {
        Clock::time_point at;
        Bytes bytes;
        bool last = false;
        Bytes wholeReply;  // for the log
        std::optional<std::uint8_t> newAddress;
        std::size_t sensor = 0;  // the one that takes the new address
        bool vanish = false;
    };

    bool OpenLine();
    void Handle(const Bytes& frame, Clock::time_point now);
    void Schedule(Bytes reply, const SensorAnswer& answer, std::size_t sensor, bool vanish,
                  Clock::time_point now);
    // Sends what is due; false when the sensor is to go away now.
    bool SendDue(Clock::time_point now);
    std::optional<Clock::time_point> NextWake() const;
    int DriftAt(Clock::time_point now, int periodSeconds) const;
    void Log(const std::string& what, const Bytes& bytes = {}) const;

    SimOptions options_;
    std::vector<Sensor> sensors_;
    std::vector<bool> badCrc_;  // by sensor: every reply with a wrong CRC
    RtuFramer framer_;
    std::unique_ptr<Line> line_;
    std::deque<Chunk> outgoing_;
    int requests_ = 0;
    std::vector<int> sensorRequests_;           // per sensor, for --silent-at
    std::vector<std::uint8_t> startAddresses_;  // the addresses --silent-at names
    bool leaving_ = false;                      // the last request before going away has come
    std::size_t lastReplySize_ = 0;
    Clock::time_point start_;
};

// The sensors on the line: the first as set up, each further one at its own
// address and reading 1.00 more (temperature and humidity) than the one
// before it; a faulty element stays faulty.
std::vector<SensorSetup> SensorSetups(const SimOptions& options);

// Installs the handlers for SIGINT, SIGTERM and SIGHUP, which end Run.
void InstallStopSignals();

}  // namespace tq::sim
