#include "protocol/frame_codec.h"

#include <algorithm>

std::uint16_t Crc16Of(const std::uint8_t* data, std::size_t size)
{
    // Modbus shifts each byte out least significant bit first, so the CRC is
    // computed reflected: polynomial 0x8005 bit-reversed is 0xA001, the
    // register starts at 0xFFFF and nothing is XORed at the end. The same
    // reflection is why the low-order byte of the result goes on the wire
    // first: it holds the bits that were shifted through first.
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

void Crc16(const CommandBuffer& cmdstring, int j, WindowVariables& var)
{
    const std::size_t count = j < 0 ? 0 : std::min<std::size_t>(j + 1, cmdstring.size());
    const std::uint16_t crc = Crc16Of(cmdstring.data(), count);
    var.HiByte = static_cast<std::uint8_t>(crc & 0xFF);
    var.LoByte = static_cast<std::uint8_t>(crc >> 8);
}

void SealFrame(CommandBuffer& cmd, WindowVariables& var)
{
    Crc16(cmd, 5, var);
    cmd[6] = var.HiByte;
    cmd[7] = var.LoByte;
}

QString FormatHex(std::uint8_t bb)
{
    static const char digits[] = "0123456789ABCDEF";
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
