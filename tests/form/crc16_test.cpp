// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/crc16.h"

#include <gtest/gtest.h>

#include "protocol/crc.h"
#include "tests/support/layer_names.h"
#include "tests/support/wire_frames.h"

namespace {

class Crc16Window : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Crc16Window, SealFrameLeavesTheCrcInHiByteAndLoByte)
{
    const CommandBuffer expected = CommandFromHex(GetParam());
    CommandBuffer cmd = expected;
    // The CRC bytes are zeroed first, so equality with the worked frame proves SealFrame wrote
    // them back at indexes 6 and 7.
    cmd[6] = cmd[7] = 0;
    WindowVariables var;
    SealFrame(cmd, var);
    EXPECT_EQ(cmd, expected);
    EXPECT_EQ(var.HiByte, expected[6]);
    EXPECT_EQ(var.LoByte, expected[7]);

    WindowVariables kept;
    // KeepCrc takes the CRC from an already sealed frame instead of computing it.
    KeepCrc(expected, kept);
    EXPECT_EQ(kept.HiByte, expected[6]);
    EXPECT_EQ(kept.LoByte, expected[7]);
}

INSTANTIATE_TEST_SUITE_P(WorkedFrames, Crc16Window,
                         ::testing::Values("010300000002C40B", "FA250200000199FE",
                                           "FA060A00FFB0DFDD"),
                         [](const auto& p) { return std::string(p.param); });

TEST(Crc16Window, CoversBytesZeroToJInclusive)
{
    CommandBuffer cmd = CommandFromHex("010300000002C40B");
    WindowVariables var;
    // j = 5 covers bytes 0 to 5, the six bytes before the CRC, and gives the frame's own C4 0B.
    Crc16(cmd, 5, var);
    EXPECT_EQ(var.HiByte, 0xC4);
    EXPECT_EQ(var.LoByte, 0x0B);
    Crc16(cmd, 0, var);  // over the address byte alone
    const std::uint8_t one = 0x01;
    const std::uint16_t crc = Crc16Of(&one, 1);
    // HiByte holds the low byte of the computed value and LoByte its high byte, which is the order
    // the frame carries them in.
    EXPECT_EQ(var.HiByte, crc & 0xFF);
    EXPECT_EQ(var.LoByte, crc >> 8);
}

}  // namespace
