// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fuzz/byte_reader.h"
#include "tests/support/layer_names.h"

#include <algorithm>
#include <array>

namespace {

// Texts a field is likely to hold: numbers at and around every bound the
// handlers check, and the hostile ones.
constexpr std::array<const char16_t*, 24> kTexts = {
    u"0",   u"1",    u"2",   u"-1",    u"0.5",     u"-0.5",  u"2.5",   u"3",
    u"",    u" ",    u" 1 ", u"1e999", u"-0",      u"nan",   u"inf",   u"１２",
    u"1,5", u"0x10", u"255", u"256",   u"-1e-999", u"20000", u"1e300", u"abc",
};

}  // namespace

ByteReader::ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

bool ByteReader::AtEnd() const
{
    // Also true when pos_ has been pushed to size_ by Bytes or Rest.
    return pos_ >= size_;
}

std::uint8_t ByteReader::Byte()
{
    // At the end it gives 0 and does not advance, so readers past the end see zeros.
    return AtEnd() ? 0 : data_[pos_++];
}

std::int16_t ByteReader::Int16()
{
    const unsigned high = Byte();
    const unsigned low = Byte();
    // The high byte comes first. For example, 0x80 then 0x01 gives 0x8001, which is -32767.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

QByteArray ByteReader::Bytes(std::size_t n)
{
    // min(pos_, size_) keeps the subtraction from wrapping. At the end, take is 0 and the result
    // is empty.
    const std::size_t take = std::min(n, size_ - std::min(pos_, size_));
    QByteArray bytes(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(take));
    pos_ += take;
    return bytes;
}

QString ByteReader::FieldText()
{
    const std::uint8_t choice = Byte();
    // Choices 0 to 47 pick each of the 24 texts twice. The other 208 byte values give choice % 32
    // raw bytes. A zero from the end gives "0".
    if (choice < 2 * kTexts.size()) {
        return QString::fromUtf16(kTexts[choice % kTexts.size()]);
    }
    return QString::fromUtf8(Bytes(choice % 32));
}

QByteArray ByteReader::Rest()
{
    // Asking for size_ bytes always covers whatever is left.
    return Bytes(size_);
}
