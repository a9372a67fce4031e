// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/rtu_framer.h"

#include <gtest/gtest.h>

#include "tests/sensor-sim/hex_bytes.h"
#include "tests/support/layer_names.h"

using namespace tq::sim;

namespace {

using std::chrono::microseconds;

// A complete eight-byte query whose CRC matches.
const Bytes kQuery = HexBytes("01 03 00 00 00 02 C4 0B");

TEST(FrameSilence, IsThreeAndAHalfCharactersOfTenBits)
{
    using std::chrono::nanoseconds;
    // One character is 10 bits: 10 / 9600 s = 1,041,666.67 ns, kept as 1,041,666. The silence is
    // 3.5 characters, 3,645,833 ns. Halving the baud to 4800 doubles it, and 19200 halves it, each
    // with the fraction cut off.
    EXPECT_EQ(CharacterTime(9600), nanoseconds(1'041'666));
    EXPECT_EQ(FrameSilence(9600), nanoseconds(3'645'833));
    EXPECT_EQ(FrameSilence(4800), nanoseconds(7'291'666));
    EXPECT_EQ(FrameSilence(19200), nanoseconds(1'822'916));
}

TEST(FrameSilence, IsFixedAbove19200Baud)
{
    // Above 19200 baud, the silence no longer shrinks with the rate and stays at 1750 µs.
    EXPECT_EQ(FrameSilence(38400), microseconds(1750));
    EXPECT_EQ(FrameSilence(115200), microseconds(1750));
}

// Each test starts from a framer at 9600 baud, a fixed start time and the matching silence.
class Framer : public ::testing::Test
{
protected:
    RtuFramer framer{9600};
    Clock::time_point t0 = Clock::now();
    Clock::duration silence = FrameSilence(9600);
};

TEST_F(Framer, TakesACompleteRequestAtOnce)
{
    // A frame whose CRC matches is released at once, with no deadline left pending.
    EXPECT_EQ(framer.Feed(kQuery, t0), std::vector<Bytes>{kQuery});
    EXPECT_FALSE(framer.Deadline().has_value());
}

TEST_F(Framer, JoinsARequestThatArrivesInPieces)
{
    // The first three bytes are held. Half a silence later nothing is released yet, and the rest,
    // arriving within the silence, completes the frame immediately.
    EXPECT_TRUE(framer.Feed(Bytes(kQuery.begin(), kQuery.begin() + 3), t0).empty());
    EXPECT_FALSE(framer.Poll(t0 + silence / 2).has_value());
    EXPECT_EQ(framer.Feed(Bytes(kQuery.begin() + 3, kQuery.end()), t0 + silence / 2),
              std::vector<Bytes>{kQuery});
}

TEST_F(Framer, EightBytesWithAWrongCrcWaitForTheSilence)
{
    Bytes bad = kQuery;
    bad[7] ^= 1;
    // Eight bytes with a wrong CRC are not taken as a frame. They wait until a full silence after
    // the last byte has passed, and not one microsecond earlier. After that they come out as one
    // frame and the deadline is cleared.
    EXPECT_TRUE(framer.Feed(bad, t0).empty());
    ASSERT_EQ(framer.Deadline(), t0 + silence);
    EXPECT_FALSE(framer.Poll(t0 + silence - microseconds(1)).has_value());
    EXPECT_EQ(framer.Poll(t0 + silence), bad);
    EXPECT_FALSE(framer.Deadline().has_value());
}

TEST_F(Framer, ALongerFrameEndsAtTheSilence)
{
    // An eleven-byte frame is not recognised by its length, so only the silence ends it.
    const Bytes longer = HexBytes("01 10 00 00 00 01 02 00 05 00 00");
    EXPECT_TRUE(framer.Feed(longer, t0).empty());
    EXPECT_EQ(framer.Poll(t0 + silence), longer);
}

TEST_F(Framer, SilenceSeparatesNoiseFromTheNextRequest)
{
    const Bytes noise = HexBytes("55 AA");
    EXPECT_TRUE(framer.Feed(noise, t0).empty());
    // A full silence before new bytes closes the pending noise as its own frame. The same Feed
    // call then returns the noise ahead of the request.
    EXPECT_EQ(framer.Feed(kQuery, t0 + silence), (std::vector<Bytes>{noise, kQuery}));
}

TEST_F(Framer, NoiseRightBeforeARequestSpoilsIt)
{
    // With no gap, the noise and the request form one buffer whose CRC does not match. The whole
    // nine bytes therefore wait for the silence and come out as one frame.
    Bytes joined = HexBytes("55");
    joined.insert(joined.end(), kQuery.begin(), kQuery.end());
    EXPECT_TRUE(framer.Feed(joined, t0).empty());
    EXPECT_EQ(framer.Poll(t0 + silence), joined);
}

TEST_F(Framer, TwoRequestsInOneRead)
{
    Bytes two = kQuery;
    two.insert(two.end(), kQuery.begin(), kQuery.end());
    // Two back-to-back valid frames in one read are split where the first CRC ends.
    EXPECT_EQ(framer.Feed(two, t0), (std::vector<Bytes>{kQuery, kQuery}));
}

TEST_F(Framer, ResetDropsPendingBytes)
{
    // Reset discards the held bytes. No frame is due at the silence, and a query fed only a
    // quarter silence after t0 stands alone rather than joining "01 03".
    framer.Feed(HexBytes("01 03"), t0);
    framer.Reset();
    EXPECT_FALSE(framer.Poll(t0 + silence).has_value());
    EXPECT_EQ(framer.Feed(kQuery, t0 + silence / 4), std::vector<Bytes>{kQuery});
}

}  // namespace
