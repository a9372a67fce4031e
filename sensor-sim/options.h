// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "sensor-sim/sensor.h"

namespace tq::sim {

// Faults, each applied to every n-th request it counts (0: never). Requests
// are counted from 1, one per request meant for this sensor.
struct FaultSetup
{
    int noReplyEvery = 0;     // leave the request unanswered
    int shortReplyEvery = 0;  // send the reply without its last 3 bytes
    int badCrcEvery = 0;      // send the reply with its CRC inverted
    int garbageEvery = 0;     // send noise bytes just ahead of the reply
    int vanishAfter = 0;      // go away once this many requests are answered
    int lateEvery = 0;        // send the reply lateByMs late
    int lateByMs = 1000;
};

struct SimOptions
{
    std::string link;    // create a pseudo-terminal and put a link to it here
    std::string device;  // or use this serial device
    int baud = 9600;
    SensorSetup sensor;
    // Further sensors on the same line (a repeated --address), each reading
    // 1.00 more than the one before it.
    std::vector<std::uint8_t> moreAddresses;
    // Sensors (by the address they start at) whose every reply has a wrong
    // CRC: a device that answers, but only with damaged replies.
    std::vector<std::uint8_t> badCrcAddresses;
    int drift = 0;         // hundredths the readings wander by
    int driftPeriod = 60;  // seconds for one swing of the drift
    int delayMs = 0;       // wait this long before replying
    bool pace = false;     // send replies byte by byte at the line speed
    FaultSetup faults;
    int backAfterMs = -1;  // after going away, come back after this long; -1 never
    // Sensors of the line whose temperature element is faulty (--fault-at).
    std::vector<std::uint8_t> faultAddresses;
    // A sensor's requests FROM ... TO (its own count, from 1) go unanswered
    // (--silent-at ADDR:FROM-TO): a sensor unplugged for a while.
    struct Silence
    {
        std::uint8_t address = 0;
        int from = 0;
        int to = 0;
    };
    std::vector<Silence> silences;
    bool log = false;  // hex of requests and replies on standard error
    bool help = false;
};

struct ParsedOptions
{
    SimOptions options;
    std::string error;  // empty when the command line was understood
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

}  // namespace tq::sim
