#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "ui/window_state.h"

// One request as it goes on the wire: address, function, two data words high
// byte first, then the CRC low-order byte (byte 6) and high-order byte (byte 7).
using CommandBuffer = std::array<std::uint8_t, 8>;

// CRC-16/MODBUS over bytes 0 ... j (inclusive) of cmdstring. The result is
// left in var.HiByte (the CRC's low-order byte, sent first) and var.LoByte.
void Crc16(const CommandBuffer& cmdstring, int j, WindowVariables& var);

// CRC-16/MODBUS of a byte run, for checking received frames.
std::uint16_t Crc16Of(const std::uint8_t* data, std::size_t size);
std::uint16_t Crc16Of(const QByteArray& data);

// Computes the CRC of bytes 0 ... 5 and stores it in bytes 6 and 7.
void SealFrame(CommandBuffer& cmd, WindowVariables& var);

// The byte as exactly two upper-case hex digits, "00" ... "FF".
QString FormatHex(std::uint8_t bb);

// Each of the 8 bytes as two hex digits followed by a blank (24 characters).
QString CommandEcho(const CommandBuffer& cmd);

// A blank before each byte's two hex digits; empty for no bytes.
QString ResponseDump(const QByteArray& bytes);

QByteArray ToBytes(const CommandBuffer& cmd);
