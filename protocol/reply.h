// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>

#include "protocol/frame_codec.h"

namespace tq::protocol {

// The register word of a faulty sensing element.
inline constexpr std::uint16_t kFaultWord = 0xFFFF;
// Words above this are negative readings (two's complement in hundredths).
inline constexpr std::uint16_t kHighestPositive = 20000;

// Whether the first `length` received bytes are a whole reply ending in their
// CRC. Bytes after them are not looked at.
bool IsIntactReply(const QByteArray& data, int length);

// The register words of an intact reply of `length` bytes (bytes 3 ...
// length - 3, high byte first).
std::vector<std::uint16_t> RegisterWords(const QByteArray& data, int length);

// One register word as a reading.
enum class WordKind
{
    Fault,     // 0xFFFF: the sensing element is faulty
    Positive,  // 0 ... 20000 hundredths; the display correction is added
    Negative,  // above 20000: negative hundredths, shown without the correction
};
WordKind KindOf(std::uint16_t word);

// The reading in degrees or percent; for a positive word `correction` is added
// to it. A fault reads 0.
double ReadingOf(std::uint16_t word, double correction = 0);

// What came back for a request, checked completely: length, CRC, address and
// function.
enum class ReplyCheck
{
    None,           // nothing came
    Incomplete,     // fewer bytes than the reply has
    BadCrc,         // the bytes do not end in their CRC
    WrongAddress,   // a whole reply from another device
    WrongFunction,  // a whole reply to another function
    Exception,      // a Modbus exception reply (function | 0x80, code)
    Intact,
};

// Checks `data` as the reply to `request`, expected to be `length` bytes
// long. A request to kAnySensor accepts a reply from any address.
ReplyCheck CheckReply(const CommandBuffer& request, const QByteArray& data, int length);

// The exception code of an exception reply (0 for any other reply).
std::uint8_t ExceptionCode(const QByteArray& data);

}  // namespace tq::protocol
