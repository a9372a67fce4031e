// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/reply.h"

#include "protocol/crc.h"
#include "protocol/requests.h"

namespace tq::protocol {

namespace {

// Checks received replies against their request and decodes their register words into readings.
// IsIntactReply, which RegisterWords and CheckReply both rely on, compares the last two of the
// first `length` bytes with the CRC of the bytes before them. CheckReply tries the five-byte
// exception form first, then length, CRC, address and function in that order. KindOf sorts a word
// into fault, positive or negative, and ReadingOf turns it into a reading in hundredths.
const std::uint8_t* Bytes(const QByteArray& data)
{
    return reinterpret_cast<const std::uint8_t*>(data.constData());
}

constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr int kExceptionLength = 5;

}  // namespace

bool IsIntactReply(const QByteArray& data, int length)
{
    if (length < 3 || data.size() < length) {
        return false;
    }
    return EndsInItsCrc(Bytes(data), static_cast<std::size_t>(length));
}

std::vector<std::uint16_t> RegisterWords(const QByteArray& data, int length)
{
    std::vector<std::uint16_t> words;
    if (!IsIntactReply(data, length)) {
        return words;
    }
    const std::uint8_t* bytes = Bytes(data);
    // Register words lie between the three header bytes and the two CRC bytes: for length 9, i
    // takes 3 and 5, which gives two words.
    for (int i = 3; i <= length - 3; i += 2) {
        words.push_back(static_cast<std::uint16_t>(bytes[i] * 256 + bytes[i + 1]));
    }
    return words;
}

WordKind KindOf(std::uint16_t word)
{
    if (word == kFaultWord) {
        return WordKind::Fault;
    }
    return word <= kHighestPositive ? WordKind::Positive : WordKind::Negative;
}

double ReadingOf(std::uint16_t word, double correction)
{
    switch (KindOf(word)) {
        case WordKind::Fault:
            return 0;
        case WordKind::Positive:
            return correction + word / 100.0;
        case WordKind::Negative:
            break;
    }
    // Negative words are two's complement hundredths, so 65036 gives (65036 - 65536) / 100 =
    // -5.00, with no correction added.
    return (word - 65536) / 100.0;
}

ReplyCheck CheckReply(const CommandBuffer& request, const QByteArray& data, int length)
{
    if (data.isEmpty()) {
        return ReplyCheck::None;
    }
    const std::uint8_t* bytes = Bytes(data);
    const bool addressOk = request[0] == kAnySensor || bytes[0] == request[0];
    // A normal reply repeats the function, which is below 0x80, so a second
    // byte with the flag set can only start an exception reply.
    if (data.size() >= kExceptionLength && bytes[1] == (request[1] | kExceptionFlag) &&
        EndsInItsCrc(bytes, kExceptionLength)) {
        return addressOk ? ReplyCheck::Exception : ReplyCheck::WrongAddress;
    }
    // The exception reply is recognised above before this check because it can be shorter than
    // `length`.
    if (data.size() < length) {
        return ReplyCheck::Incomplete;
    }
    if (!IsIntactReply(data, length)) {
        return ReplyCheck::BadCrc;
    }
    if (!addressOk) {
        return ReplyCheck::WrongAddress;
    }
    if (bytes[1] != request[1]) {
        return ReplyCheck::WrongFunction;
    }
    return ReplyCheck::Intact;
}

std::uint8_t ExceptionCode(const QByteArray& data)
{
    if (data.size() < kExceptionLength || !(static_cast<std::uint8_t>(data[1]) & kExceptionFlag)) {
        return 0;
    }
    return static_cast<std::uint8_t>(data[2]);
}

}  // namespace tq::protocol
