// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>

namespace tq::protocol {

// CRC-16/MODBUS of a byte run.
std::uint16_t Crc16Of(const std::uint8_t* data, std::size_t size);
std::uint16_t Crc16Of(const QByteArray& data);

// The two CRC bytes in the order they go on the wire.
struct CrcOnWire
{
    std::uint8_t first = 0;   // the CRC's low-order byte
    std::uint8_t second = 0;  // the CRC's high-order byte
};
CrcOnWire OnWire(std::uint16_t crc);

// Whether the last two of `size` bytes are the CRC of the ones before them.
bool EndsInItsCrc(const std::uint8_t* data, std::size_t size);

}  // namespace tq::protocol
