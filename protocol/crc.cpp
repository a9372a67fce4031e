// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/crc.h"

namespace tq::protocol {

std::uint16_t Crc16Of(const std::uint8_t* data, std::size_t size)
{
    // Modbus shifts each byte out least significant bit first, so the CRC is
    // computed reflected: polynomial 0x8005 bit-reversed is 0xA001, the
    // register starts at 0xFFFF and nothing is XORed at the end. The same
    // reflection is why the low-order byte of the result goes on the wire
    // first: it holds the bits that were shifted through first. Every frame
    // in this program, sent or checked, takes its CRC bytes from OnWire().
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::uint16_t Crc16Of(const QByteArray& data)
{
    return Crc16Of(reinterpret_cast<const std::uint8_t*>(data.constData()),
                   static_cast<std::size_t>(data.size()));
}

CrcOnWire OnWire(std::uint16_t crc)
{
    return CrcOnWire{static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
}

bool EndsInItsCrc(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return false;
    }
    const CrcOnWire crc = OnWire(Crc16Of(data, size - 2));
    return data[size - 2] == crc.first && data[size - 1] == crc.second;
}

}  // namespace tq::protocol
