// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/wire_frames.h"

#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"

namespace tq::test {

QByteArray WithCrc(const char* hex)
{
    // fromHex skips characters that are not hex digits, such as spaces.
    QByteArray frame = QByteArray::fromHex(hex);
    const std::uint16_t crc = Crc16Of(frame);
    // The CRC is appended low byte first.
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

protocol::CommandBuffer CommandFromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    // The buffer starts zeroed: shorter hex leaves zeros at the end, and bytes beyond cmd.size()
    // are dropped.
    protocol::CommandBuffer cmd{};
    for (std::size_t i = 0; i < cmd.size() && i < static_cast<std::size_t>(bytes.size()); ++i) {
        cmd[i] = static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(i)]);
    }
    return cmd;
}

}  // namespace tq::test
