// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame_codec.h"

#include "protocol/crc.h"

namespace tq::protocol {

// Seals requests and turns bytes into hex text for display. Seal fills bytes 6 and 7 from the CRC
// of bytes 0 ... 5 through OnWire, so it must run only after the first six bytes are final.
// CommandEcho and ResponseDump both build on FormatHex, the echo putting a blank after each byte
// and the dump putting one before.
std::uint16_t Seal(CommandBuffer& cmd)
{
    const std::uint16_t crc = Crc16Of(cmd.data(), 6);
    const CrcOnWire bytes = OnWire(crc);
    cmd[6] = bytes.first;
    cmd[7] = bytes.second;
    return crc;
}

QString FormatHex(std::uint8_t bb)
{
    static const char digits[] = "0123456789ABCDEF";
    // The high nibble comes first: 0x3C gives '3' then 'C'.
    const char text[2] = {digits[bb >> 4], digits[bb & 0x0F]};
    return QString::fromLatin1(text, 2);
}

QString CommandEcho(const CommandBuffer& cmd)
{
    QString echo;
    echo.reserve(24);
    for (std::uint8_t b : cmd) {
        echo += FormatHex(b);
        echo += QLatin1Char(' ');
    }
    return echo;
}

QString ResponseDump(const QByteArray& bytes)
{
    QString dump;
    dump.reserve(bytes.size() * 3);
    for (char c : bytes) {
        dump += QLatin1Char(' ');
        dump += FormatHex(static_cast<std::uint8_t>(c));
    }
    return dump;
}

QByteArray ToBytes(const CommandBuffer& cmd)
{
    return QByteArray(reinterpret_cast<const char*>(cmd.data()),
                      static_cast<qsizetype>(cmd.size()));
}

}  // namespace tq::protocol
