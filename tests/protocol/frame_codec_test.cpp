// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include "protocol/crc.h"
#include "tests/support/layer_names.h"
#include "tests/support/wire_frames.h"

namespace {

// Whole frames as they go on the wire, with their CRC low byte first.
class FrameCodec : public ::testing::TestWithParam<const char*>
{
};

// Seal works on the first six bytes of the buffer. The test clears bytes 6 and 7 and then expects
// Seal to write the CRC back into them, so that the buffer equals the wire frame again. The
// returned 16-bit value must carry the same CRC with its low byte at index 6.
TEST_P(FrameCodec, SealsSixBytesWithTheirCrcLowByteFirst)
{
    const CommandBuffer expected = CommandFromHex(GetParam());
    CommandBuffer cmd = expected;
    // Zeroing both CRC slots first proves that Seal computes them rather than leaving whatever was
    // already there.
    cmd[6] = cmd[7] = 0;
    const std::uint16_t crc = Seal(cmd);
    EXPECT_EQ(cmd, expected);
    EXPECT_EQ(crc & 0xFF, expected[6]);
    EXPECT_EQ(crc >> 8, expected[7]);
    // A receiver checks a frame the same way: the CRC over all eight is zero.
    EXPECT_EQ(Crc16Of(cmd.data(), cmd.size()), 0);
    // EndsInItsCrc is the yes-or-no form of the same receiver check on the whole eight bytes.
    EXPECT_TRUE(EndsInItsCrc(cmd.data(), cmd.size()));
}

TEST_P(FrameCodec, EchoesEachByteFollowedByABlank)
{
    const CommandBuffer cmd = CommandFromHex(GetParam());
    const QString echo = CommandEcho(cmd);
    // Eight bytes at two hex digits plus one blank each give 8 × 3 = 24 characters, and that count
    // includes the trailing blank.
    EXPECT_EQ(echo.size(), 24);
    // The expected text is built on its own. Qt's toHex(' ') puts blanks only between bytes, so
    // one more blank is appended to match the echo's trailing one.
    EXPECT_EQ(echo,
              QString::fromLatin1(QByteArray::fromHex(GetParam()).toHex(' ').toUpper() + ' '));
    // ToBytes must give back exactly the wire bytes, CRC included, in buffer order.
    EXPECT_EQ(ToBytes(cmd), QByteArray::fromHex(GetParam()));
}

// Each parameter is one whole frame in upper-case hex. The same string also names the test
// instance, which works because it holds only letters and digits.
INSTANTIATE_TEST_SUITE_P(WorkedFrames, FrameCodec,
                         ::testing::Values("010300000002C40B", "FA250200000199FE",
                                           "FA060A00FFB0DFDD", "FA060A0200C83FCF",
                                           "01060B0000020A2F"),
                         [](const auto& p) { return std::string(p.param); });

// Single-digit values must keep their leading zero, and A to F must come out in upper case.
TEST(FrameCodec, FormatHexGivesTwoUpperCaseDigits)
{
    EXPECT_EQ(FormatHex(0x00), "00");
    EXPECT_EQ(FormatHex(0x0F), "0F");
    EXPECT_EQ(FormatHex(0x0A), "0A");
    EXPECT_EQ(FormatHex(0xAB), "AB");
    EXPECT_EQ(FormatHex(0xFF), "FF");
}

// A default CommandBuffer is all zero, yet the echo still shows all eight groups, so its width
// does not depend on the values.
TEST(FrameCodec, EchoHasEightGroupsAlsoForZeroBytes)
{
    EXPECT_EQ(CommandEcho(CommandBuffer{}), "00 00 00 00 00 00 00 00 ");
}

// ResponseDump is the mirror of CommandEcho: the blank goes before each byte. An empty reply
// therefore gives an empty string, and no dump has a trailing blank.
TEST(FrameCodec, ResponseDumpPutsABlankBeforeEachByte)
{
    EXPECT_EQ(ResponseDump(QByteArray()), "");
    EXPECT_EQ(ResponseDump(QByteArray(1, '\0')), " 00");
    EXPECT_EQ(ResponseDump(QByteArray::fromHex("010304")), " 01 03 04");
    EXPECT_EQ(ResponseDump(QByteArray::fromHex("01030409C41770")), " 01 03 04 09 C4 17 70");
}

TEST(Crc, OnWireIsLowByteFirstAndShortRunsHaveNoCrc)
{
    // For 0x0BC4, first is 0xC4 and second is 0x0B, which are the last two bytes of the frame
    // 010300000002C40B.
    const CrcOnWire bytes = OnWire(0x0BC4);
    EXPECT_EQ(bytes.first, 0xC4);
    EXPECT_EQ(bytes.second, 0x0B);
    const std::uint8_t one = 0x01;
    // A run shorter than two bytes cannot hold a CRC, so it is refused. This includes a null
    // pointer with length zero.
    EXPECT_FALSE(EndsInItsCrc(&one, 1));
    EXPECT_FALSE(EndsInItsCrc(nullptr, 0));
}

}  // namespace
