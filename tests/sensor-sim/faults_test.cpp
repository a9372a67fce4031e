// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/faults.h"

#include <gtest/gtest.h>

#include "tests/sensor-sim/hex_bytes.h"
#include "tests/support/layer_names.h"

using namespace tq::sim;

namespace {

// A nine-byte reply whose last two bytes are its CRC, which all the fault cases change.
const Bytes kReply = HexBytes("01 03 04 09 C4 17 70 B6 46");

TEST(Faults, NoneLeaveTheReplyAsItIs)
{
    // A default FaultSetup turns every fault off.
    EXPECT_EQ(WithFaults(FaultSetup{}, 1, kReply), kReply);
}

// The second argument is the request number. Every number divisible by 3 gets no reply, while 2
// and 4 pass untouched.
TEST(Faults, NoReplyOnEveryNth)
{
    const FaultSetup faults{.noReplyEvery = 3};
    EXPECT_EQ(WithFaults(faults, 2, kReply), kReply);
    EXPECT_TRUE(WithFaults(faults, 3, kReply).empty());
    EXPECT_EQ(WithFaults(faults, 4, kReply), kReply);
    EXPECT_TRUE(WithFaults(faults, 6, kReply).empty());
}

// Nine bytes become six: both CRC bytes and the last data byte are dropped.
TEST(Faults, ShortReplyLacksTheLastThreeBytes)
{
    const FaultSetup faults{.shortReplyEvery = 1};
    EXPECT_EQ(WithFaults(faults, 1, kReply), HexBytes("01 03 04 09 C4 17"));
}

// Each CRC byte is XORed with FF, so B6 becomes 49 and 46 becomes B9. Request 1, which is not a
// multiple of 2, is left alone.
TEST(Faults, BadCrcInvertsBothCrcBytes)
{
    const FaultSetup faults{.badCrcEvery = 2};
    EXPECT_EQ(WithFaults(faults, 2, kReply), HexBytes("01 03 04 09 C4 17 70 49 B9"));
    EXPECT_EQ(WithFaults(faults, 1, kReply), kReply);
}

// Three noise bytes are put in front of the reply. The noise depends only on the request number,
// so repeating request 5 repeats it and request 6 changes it.
TEST(Faults, GarbageGoesAheadOfTheReply)
{
    const FaultSetup faults{.garbageEvery = 1};
    const Bytes sent = WithFaults(faults, 5, kReply);
    ASSERT_EQ(sent.size(), kReply.size() + 3);
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), kReply);
    EXPECT_EQ(WithFaults(faults, 5, kReply), sent) << "the same noise on every run";
    EXPECT_NE(WithFaults(faults, 6, kReply), sent) << "other noise for the next request";
}

TEST(Faults, NothingToSendStaysNothing)
{
    // An empty reply gets no garbage, so a silent sensor stays silent.
    const FaultSetup faults{.garbageEvery = 1};
    EXPECT_TRUE(WithFaults(faults, 1, {}).empty());
}

TEST(Faults, LateOnEveryNth)
{
    // Every even request is late. With a default setup, lateEvery is zero and no request is late.
    const FaultSetup faults{.lateEvery = 2};
    EXPECT_FALSE(RepliesLate(faults, 1));
    EXPECT_TRUE(RepliesLate(faults, 2));
    EXPECT_TRUE(RepliesLate(faults, 4));
    EXPECT_FALSE(RepliesLate(FaultSetup{}, 2));
}

TEST(Faults, VanishesAfterTheNthRequest)
{
    // Request 3 still gets through and request 4 vanishes. A default setup never vanishes.
    const FaultSetup faults{.vanishAfter = 4};
    EXPECT_FALSE(VanishesAfter(faults, 3));
    EXPECT_TRUE(VanishesAfter(faults, 4));
    EXPECT_FALSE(VanishesAfter(FaultSetup{}, 1));
}

}  // namespace
