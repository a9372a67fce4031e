#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

namespace {

struct WorkedFrame
{
    const char* wire;  // the whole frame as it goes on the wire
};

class FrameCodec : public ::testing::TestWithParam<WorkedFrame>
{
};

CommandBuffer FromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    CommandBuffer cmd{};
    for (int i = 0; i < 8; ++i) {
        cmd[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    }
    return cmd;
}

TEST_P(FrameCodec, SealsSixBytesWithTheirCrcLowByteFirst)
{
    const CommandBuffer expected = FromHex(GetParam().wire);
    CommandBuffer cmd = expected;
    cmd[6] = cmd[7] = 0;
    WindowVariables var;
    SealFrame(cmd, var);
    EXPECT_EQ(cmd, expected);
    EXPECT_EQ(var.HiByte, expected[6]);
    EXPECT_EQ(var.LoByte, expected[7]);
    // A receiver checks a frame the same way: the CRC over all eight is zero.
    EXPECT_EQ(Crc16Of(cmd.data(), cmd.size()), 0);
}

TEST_P(FrameCodec, EchoesEachByteFollowedByABlank)
{
    const CommandBuffer cmd = FromHex(GetParam().wire);
    const QString echo = CommandEcho(cmd);
    EXPECT_EQ(echo.size(), 24);
    EXPECT_EQ(echo,
              QString::fromLatin1(QByteArray::fromHex(GetParam().wire).toHex(' ').toUpper() + ' '));
}

INSTANTIATE_TEST_SUITE_P(WorkedFrames, FrameCodec,
                         ::testing::Values(WorkedFrame{"010300000002C40B"},
                                           WorkedFrame{"FA250200000199FE"},
                                           WorkedFrame{"FA060A00FFB0DFDD"},
                                           WorkedFrame{"FA060A0200C83FCF"},
                                           WorkedFrame{"01060B0000020A2F"}),
                         [](const auto& p) { return std::string(p.param.wire); });

TEST(FrameCodec, Crc16CoversBytesZeroToJInclusive)
{
    CommandBuffer cmd = FromHex("010300000002C40B");
    WindowVariables var;
    Crc16(cmd, 5, var);
    EXPECT_EQ(var.HiByte, 0xC4);
    EXPECT_EQ(var.LoByte, 0x0B);
    Crc16(cmd, 0, var);  // over the address byte alone
    const std::uint8_t one = 0x01;
    const std::uint16_t crc = Crc16Of(&one, 1);
    EXPECT_EQ(var.HiByte, crc & 0xFF);
    EXPECT_EQ(var.LoByte, crc >> 8);
}

TEST(FrameCodec, FormatHexGivesTwoUpperCaseDigits)
{
    EXPECT_EQ(FormatHex(0x00), "00");
    EXPECT_EQ(FormatHex(0x0F), "0F");
    EXPECT_EQ(FormatHex(0x0A), "0A");
    EXPECT_EQ(FormatHex(0xAB), "AB");
    EXPECT_EQ(FormatHex(0xFF), "FF");
}

TEST(FrameCodec, EchoHasEightGroupsAlsoForZeroBytes)
{
    EXPECT_EQ(CommandEcho(CommandBuffer{}), "00 00 00 00 00 00 00 00 ");
}

TEST(FrameCodec, ResponseDumpPutsABlankBeforeEachByte)
{
    EXPECT_EQ(ResponseDump(QByteArray()), "");
    EXPECT_EQ(ResponseDump(QByteArray(1, '\0')), " 00");
    EXPECT_EQ(ResponseDump(QByteArray::fromHex("010304")), " 01 03 04");
    EXPECT_EQ(ResponseDump(QByteArray::fromHex("01030409C41770")), " 01 03 04 09 C4 17 70");
}

}  // namespace
