// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QString>

namespace tq::protocol {

// One request as it goes on the wire: address, function, two data words high
// byte first, then the CRC's low-order byte (byte 6) and high-order byte
// (byte 7).
using CommandBuffer = std::array<std::uint8_t, 8>;

// Computes the CRC of bytes 0 ... 5, stores it in bytes 6 and 7 and returns it.
std::uint16_t Seal(CommandBuffer& cmd);

// The byte as exactly two upper-case hex digits, "00" ... "FF".
QString FormatHex(std::uint8_t bb);

// Each of the 8 bytes as two hex digits followed by a blank (24 characters).
QString CommandEcho(const CommandBuffer& cmd);

// A blank before each byte's two hex digits; empty for no bytes.
QString ResponseDump(const QByteArray& bytes);

QByteArray ToBytes(const CommandBuffer& cmd);

}  // namespace tq::protocol
