// SPDX-License-Identifier: GPL-3.0-or-later
// The blocking line on a pseudo-terminal: a stop asked for ends a wait for a
// reply at once, and the wait for quiet after a lost reply takes a late reply
// off the line so that the next request's reply is its own.
#include <unistd.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "link/blocking_line.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using tq::link::BlockingLine;
using tq::test::PseudoTerminal;

const auto kAnything = [](const QByteArray&) { return false; };

class BlockingLineOnPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsOpen());
        QString error;
        ASSERT_TRUE(line.Open(pty.SlavePath(), 9600, &error)) << error.toStdString();
    }
    PseudoTerminal pty;
    BlockingLine line;
};

TEST_F(BlockingLineOnPty, AStopEndsTheWaitForAReply)
{
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    line.SetStopFd(stop[0]);
    EXPECT_FALSE(line.Stopped());
    ASSERT_TRUE(line.Send("\x01\x03\x00\x00\x00\x02\xC4\x0B", 1000));
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    EXPECT_TRUE(line.Receive(&reply, 600000, kAnything));
    // Ten minutes were allowed for the reply: only the stop ends it this soon.
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_TRUE(line.Stopped());
    EXPECT_TRUE(reply.isEmpty());
    qint64 first = 0;
    EXPECT_TRUE(line.WaitForQuiet(600000, 600000, &first).isEmpty());
    EXPECT_LT(clock.elapsed(), 60000);
    ::close(stop[0]);
    ::close(stop[1]);
}

TEST_F(BlockingLineOnPty, AReplyAfterTheTimeoutIsTakenOffTheLine)
{
    ASSERT_TRUE(line.Send("\x01\x03\x00\x00\x00\x02\xC4\x0B", 1000));
    QByteArray reply;
    EXPECT_TRUE(line.Receive(&reply, 20, kAnything));
    EXPECT_TRUE(reply.isEmpty());
    const QByteArray late("\x01\x03\x04\x09\xC4\x17\x70\xB6\x46", 9);
    ASSERT_TRUE(pty.Write(late));
    qint64 first = -1;
    EXPECT_EQ(line.WaitForQuiet(200, 5000, &first), late);
    EXPECT_GE(first, 0);
    // Nothing of it is left for the next request.
    QByteArray next;
    EXPECT_TRUE(line.Receive(&next, 20, kAnything));
    EXPECT_TRUE(next.isEmpty()) << next.toHex().toStdString();
}

TEST_F(BlockingLineOnPty, AQuietLineHasNothingLate)
{
    qint64 first = 0;
    EXPECT_TRUE(line.WaitForQuiet(20, 1000, &first).isEmpty());
    EXPECT_EQ(first, -1);
}

// The device side sending `bytes` one character time apart at `baud`.
void SendPaced(PseudoTerminal& pty, const QByteArray& bytes, int baud)
{
    const auto step = std::chrono::microseconds(10'000'000 / baud);
    for (const char b : bytes) {
        pty.Write(QByteArray(1, b));
        std::this_thread::sleep_for(step);
    }
}

struct PacedReply
{
    const char* name;
    QByteArray bytes;
    int expected;  // the intact reply's length the line is told of (0: none)
};

class PacedReplies : public BlockingLineOnPty, public ::testing::WithParamInterface<PacedReply>
{
};

TEST_P(PacedReplies, AreTakenWhole)
{
    const QByteArray sent = GetParam().bytes;
    ASSERT_TRUE(line.Send("\x01\x03\x00\x00\x00\x02\xC4\x0B", 1000));
    line.ExpectReplyOf(GetParam().expected);
    std::thread device([&] { SendPaced(pty, sent, 9600); });
    QByteArray reply;
    EXPECT_TRUE(
        line.Receive(&reply, 2000, [&](const QByteArray& r) { return r.size() >= sent.size(); }));
    device.join();
    EXPECT_EQ(reply.toHex(' ').toStdString(), sent.toHex(' ').toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PacedReplies,
    ::testing::Values(
        PacedReply{"RegisterRead", QByteArray("\x01\x03\x04\x09\xC4\x17\x70\xB6\x46", 9), 9},
        PacedReply{"RegisterReadLengthNotKnown",
                   QByteArray("\x01\x03\x04\x09\xC4\x17\x70\xB6\x46", 9), 0},
        PacedReply{"ExceptionWhereARegisterReadWasExpected", QByteArray("\x01\x83\x02\xC0\xF1", 5),
                   9},
        PacedReply{"WriteEcho", QByteArray("\x01\x06\x0B\x00\x00\x02\x0A\x2F", 8), 8},
        PacedReply{"AddressRead", QByteArray("\x01\x25\x02\x00\x01\x72\xCC", 7), 7},
        // More bytes than the byte count says: the rest still waited for.
        PacedReply{"LongerThanItsCount", QByteArray("\x01\x03\x02\x09\xC4\x17\x70\xB6\x46", 9), 9}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(BlockingLineSlow, AStopEndsTheSleepThroughAReply)
{
    // At 50 baud the line sleeps 1 s through the bytes of a begun register
    // read (its byte count has come) but its last: a stop asked for
    // meanwhile ends the wait long before.
    PseudoTerminal pty;
    ASSERT_TRUE(pty.IsOpen());
    BlockingLine line;
    QString error;
    ASSERT_TRUE(line.Open(pty.SlavePath(), 50, &error)) << error.toStdString();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    line.SetStopFd(stop[0]);
    ASSERT_TRUE(line.Send("\x01\x03\x00\x00\x00\x02\xC4\x0B", 1000));
    ASSERT_TRUE(pty.Write(QByteArray("\x01\x03\x04", 3)));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        [[maybe_unused]] const ssize_t n = ::write(stop[1], "x", 1);
    });
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    EXPECT_TRUE(line.Receive(&reply, 600000, kAnything));
    stopper.join();
    EXPECT_LT(clock.elapsed(), 700);
    EXPECT_TRUE(line.Stopped());
    EXPECT_EQ(reply, QByteArray("\x01\x03\x04", 3));
    ::close(stop[0]);
    ::close(stop[1]);
}

}  // namespace
