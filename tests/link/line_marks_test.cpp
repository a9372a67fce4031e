// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_marks.h"
#include "tests/support/layer_names.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

struct Decoded
{
    QByteArray data;
    std::vector<ComEvent> events;
};

// One decoder takes every chunk, so a mark begun at the end of one chunk is finished by the next;
// `parity` goes to each Feed, and with it set an error byte is reported as RxParity instead of
// Frame.
Decoded Decode(const std::vector<QByteArray>& chunks, bool parity = false)
{
    LineMarkDecoder decoder;
    Decoded out;
    for (const QByteArray& c : chunks) {
        decoder.Feed(c, parity, &out.data, &out.events);
    }
    return out;
}

TEST(LineMarkDecoderTest, PlainBytesPass)
{
    const Decoded d = Decode({QByteArray::fromHex("0103040000")});
    EXPECT_EQ(d.data, QByteArray::fromHex("0103040000"));
    EXPECT_TRUE(d.events.empty());
}

TEST(LineMarkDecoderTest, DoubledFfIsOneFf)
{
    const Decoded d = Decode({QByteArray::fromHex("01FFFF02")});
    EXPECT_EQ(d.data, QByteArray::fromHex("01FF02"));
    EXPECT_TRUE(d.events.empty());
}

TEST(LineMarkDecoderTest, BreakIsAnEventWithoutData)
{
    // FF 00 00 stands for a break: its three bytes leave no data, so 01 FF 00 00 02 comes out as
    // 01 02.
    const Decoded d = Decode({QByteArray::fromHex("01FF000002")});
    EXPECT_EQ(d.data, QByteArray::fromHex("0102"));
    EXPECT_EQ(d.events, std::vector<ComEvent>{ComEvent::Break});
}

TEST(LineMarkDecoderTest, ErrorByteIsKeptAndReported)
{
    // FF 00 followed by any byte other than 00 keeps that byte as data, here 41, and reports the
    // error once.
    const Decoded frame = Decode({QByteArray::fromHex("01FF004102")});
    EXPECT_EQ(frame.data, QByteArray::fromHex("014102"));
    EXPECT_EQ(frame.events, std::vector<ComEvent>{ComEvent::Frame});

    const Decoded parity = Decode({QByteArray::fromHex("FF0041")}, true);
    EXPECT_EQ(parity.data, QByteArray::fromHex("41"));
    EXPECT_EQ(parity.events, std::vector<ComEvent>{ComEvent::RxParity});
}

TEST(LineMarkDecoderTest, MarksSplitAcrossChunks)
{
    // FF, 00 and 00 arrive in three chunks and still make one Break; the FF FF that follows is one
    // data FF.
    const Decoded d = Decode({QByteArray::fromHex("01FF"), QByteArray::fromHex("00"),
                              QByteArray::fromHex("00FF"), QByteArray::fromHex("FF03")});
    EXPECT_EQ(d.data, QByteArray::fromHex("01FF03"));
    EXPECT_EQ(d.events, std::vector<ComEvent>{ComEvent::Break});
}

TEST(LineMarkDecoderTest, ResetForgetsAnUnfinishedMark)
{
    LineMarkDecoder decoder;
    QByteArray data;
    std::vector<ComEvent> events;
    decoder.Feed(QByteArray::fromHex("FF00"), false, &data, &events);
    // Without the reset, the 00 fed next would finish FF 00 00 as a break.
    decoder.Reset();
    decoder.Feed(QByteArray::fromHex("0007"), false, &data, &events);
    EXPECT_EQ(data, QByteArray::fromHex("0007"));
    EXPECT_TRUE(events.empty());
}

}  // namespace
