// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

#include "protocol/reading_record.h"
#include "protocol/reply.h"

namespace tq::cli {

// How one attempt on the line, or one reading, ended. These are the values
// the outputs print ("ok", "no_reply", ...) and the Prometheus `reason`
// label; a monitor of several sensors keeps one Outcome and one LineCounters
// per address.
enum class State
{
    Ok,         // an intact reply
    NoReply,    // nothing came within the timeout
    Crc,        // a reply whose CRC does not match
    Short,      // fewer bytes than the reply has
    Exception,  // a Modbus exception reply
    Fault,      // anything else: a reply from another address or to another
                // function, or the device gone away
};
inline constexpr int kFailureStates = 5;  // every State but Ok

// The state's name in outputs and labels.
QString StateName(State state);
// The state of one checked reply (`lost`: the device went away).
State StateOf(protocol::ReplyCheck check, bool lost);

// Requests on the line and failed attempts by reason, since the program
// started: every attempt counts, retries included.
struct LineCounters
{
    quint64 requests = 0;
    std::array<quint64, kFailureStates> failures{};  // by State, Ok left out

    void Count(State attempt);
    quint64 Failures(State state) const;
};

// One reading as the outputs report it.
struct Outcome
{
    int address = 1;
    State state = State::NoReply;
    // The reading, when the reply was intact.
    std::optional<protocol::ReadingRecord> reading;
    // From the request that was answered to its reply (the last attempt).
    qint64 responseMs = 0;
    bool replied = false;  // bytes came in the last attempt (else no response time)
    int attempts = 0;
    std::uint8_t exceptionCode = 0;  // for State::Exception
};

// The Modbus name of an exception code ("illegal data value").
QString ExceptionName(std::uint8_t code);
// The name with its code ("illegal data address (exception 2)"); an unknown
// code by its number alone ("exception 7").
QString ExceptionText(std::uint8_t code);

}  // namespace tq::cli
