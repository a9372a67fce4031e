#include "tests/support/wire_frames.h"

#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"

namespace tq::test {

QByteArray WithCrc(const char* hex)
{
    QByteArray frame = QByteArray::fromHex(hex);
    const std::uint16_t crc = Crc16Of(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

}  // namespace tq::test
