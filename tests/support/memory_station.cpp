// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/memory_station.h"

#include "form/response_handler.h"
#include "form/wiring.h"
#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"

namespace tq::test {

MemoryStation::MemoryStation() : var(panel.Var())
{
    // The port is opened before wiring, so Deliver accepts bytes at once. Station 1 matches
    // ReceiveRegisters' default address.
    port.SetPortOpen(true);
    WirePort(panel, port);
    panel.SetText(Field::txtStationID, QStringLiteral("1"));
}

void MemoryStation::Receive(const char* hex)
{
    port.Deliver(QByteArray::fromHex(hex));
}

void MemoryStation::ReceiveRegisters(std::initializer_list<int> registers, std::uint8_t address)
{
    QByteArray reply;
    reply.append(static_cast<char>(address));
    reply.append('\x03');
    // The byte count is two per register. Example: {250, 500} from address 1 gives 01 03 04 00 FA
    // 01 F4 and then the CRC.
    reply.append(static_cast<char>(registers.size() * 2));
    for (int r : registers) {
        reply.append(static_cast<char>(r >> 8));
        reply.append(static_cast<char>(r & 0xFF));
    }
    const std::uint16_t crc = Crc16Of(reply);
    // The CRC is appended low byte first.
    reply.append(static_cast<char>(crc & 0xFF));
    reply.append(static_cast<char>(crc >> 8));
    port.Deliver(reply);
}

QByteArray MemoryStation::LastSent() const
{
    // Returns an empty array when nothing has been sent.
    return port.sent.empty() ? QByteArray() : port.sent.back();
}

}  // namespace tq::test
