// SPDX-License-Identifier: GPL-3.0-or-later
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "link/serial_port.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_port.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/qt_printers.h"

// Time stamps of the serial port component: taken where the bytes cross, on
// a pseudo-terminal whose master the test plays as the sensor.

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

const QByteArray kQuery = QByteArray::fromHex("010300000002C40B");
const QByteArray kReply = QByteArray::fromHex("01030409C417700000");

// How far a chunk's stamp may lie behind the moment its bytes were written on
// the other end: the pseudo-terminal's hand-over (a kernel worker) plus waking
// the reader. On a quiet machine that is well under 1 ms; with every core
// oversubscribed both wait for a processor, and 1 ms was seen exceeded by up
// to 20 ms. The bound stays below kBusy, so a stamp taken when the event
// thread gets to the bytes still fails.
constexpr auto kBusy = std::chrono::milliseconds(50);
constexpr auto kStampSlack = std::chrono::milliseconds(30);

class SerialPortStampsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        pty_ = std::make_unique<PseudoTerminal>();
        ASSERT_TRUE(pty_->IsOpen());
        ASSERT_FALSE(pty_->LinkInto(dir_.path(), "COM3").isEmpty());
        port_ = std::make_unique<SerialPort>(dir_.path());
        ASSERT_TRUE(port_->SetCommPort(3));
        port_->SetOnComm([this] { events_.push_back(port_->CommEvent()); });
        port_->SetOnTraffic([this](const TrafficEvent& e) { traffic_.push_back(e); });
        ASSERT_TRUE(port_->SetPortOpen(true));
        OpenOnComm(*port_);
    }

    void TearDown() override
    {
        port_.reset();
        SpinFor(1);
    }

    QByteArray ReadBytes() const
    {
        QByteArray all;
        for (const TrafficEvent& e : traffic_) {
            if (e.direction == TrafficEvent::Direction::Read) {
                all += e.chunk.bytes;
            }
        }
        return all;
    }

    const TrafficEvent* FirstRead() const
    {
        for (const TrafficEvent& e : traffic_) {
            if (e.direction == TrafficEvent::Direction::Read) {
                return &e;
            }
        }
        return nullptr;
    }

    QTemporaryDir dir_;
    std::unique_ptr<PseudoTerminal> pty_;
    std::unique_ptr<SerialPort> port_;
    std::vector<ComEvent> events_;
    std::vector<TrafficEvent> traffic_;
};

TEST_F(SerialPortStampsTest, AReplyWhileTheEventThreadIsBusyKeepsTheTimeItArrived)
{
    port_->SetRThreshold(9);
    const Clock::time_point beforeOutput = Clock::now();
    ASSERT_TRUE(port_->Output(kQuery));
    const Clock::time_point afterOutput = Clock::now();
    ASSERT_EQ(pty_->Read(8, 2000), kQuery);

    // The sensor answers while the event thread is busy for 50 ms.
    const Clock::time_point written = Clock::now();
    const auto wallWritten = std::chrono::system_clock::now();
    ASSERT_TRUE(pty_->Write(kReply));
    std::this_thread::sleep_for(kBusy);
    EXPECT_TRUE(events_.empty());

    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});
    EXPECT_EQ(port_->Input(), kReply);

    ASSERT_FALSE(traffic_.empty());
    EXPECT_EQ(traffic_.front().direction, TrafficEvent::Direction::Written);
    EXPECT_EQ(traffic_.front().chunk.bytes, kQuery);
    EXPECT_GE(traffic_.front().chunk.steady, beforeOutput);
    EXPECT_LE(traffic_.front().chunk.steady, afterOutput);
    EXPECT_EQ(ReadBytes(), kReply);
    const TrafficEvent* read = FirstRead();
    ASSERT_NE(read, nullptr);
    EXPECT_GE(read->chunk.steady, written);
    EXPECT_LE(read->chunk.steady - written, kStampSlack)
        << std::chrono::duration_cast<microseconds>(read->chunk.steady - written).count()
        << " us after the write";
    const auto wallLag = read->chunk.wall - wallWritten;
    EXPECT_GE(wallLag, -std::chrono::milliseconds(1));
    EXPECT_LE(wallLag, kStampSlack + std::chrono::milliseconds(1));
}

// Stale bytes are either still waiting in the reader's hands or already in
// the component's buffer when the flush before a request comes.
class FlushBeforeRequestTest : public SerialPortStampsTest,
                               public ::testing::WithParamInterface<bool>
{
};

TEST_P(FlushBeforeRequestTest, DiscardsExactlyTheStaleBytes)
{
    const bool staleTakenOver = GetParam();
    port_->SetRThreshold(9);
    ASSERT_TRUE(pty_->Write("stale"));
    if (staleTakenOver) {
        ASSERT_TRUE(SpinUntil([&] { return port_->InBufferCount() == 5; }, 2000));
    } else {
        usleep(50 * 1000);
    }
    port_->SetInBufferCount(0);
    ASSERT_TRUE(port_->Output(kQuery));
    ASSERT_EQ(pty_->Read(8, 2000), kQuery);
    // The reply arrives before the event thread looks again: none of it may
    // go with the stale bytes.
    ASSERT_TRUE(pty_->Write(kReply));
    usleep(20 * 1000);
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});
    EXPECT_EQ(port_->Input(), kReply);

    // What was reported: the stale bytes only if the component had them, then
    // the request, then the reply.
    std::vector<TrafficEvent::Direction> order;
    for (const TrafficEvent& e : traffic_) {
        if (order.empty() || order.back() != e.direction) {
            order.push_back(e.direction);
        }
    }
    using D = TrafficEvent::Direction;
    const std::vector<D> expected = staleTakenOver ? std::vector<D>{D::Read, D::Written, D::Read}
                                                   : std::vector<D>{D::Written, D::Read};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(ReadBytes(), staleTakenOver ? "stale" + kReply : kReply);
}

INSTANTIATE_TEST_SUITE_P(StaleBytes, FlushBeforeRequestTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "InTheBuffer" : "WithTheReader";
                         });

TEST_F(SerialPortStampsTest, DeviceVanishingMidReadRaisesDeviceLostOnce)
{
    port_->SetRThreshold(9);
    ASSERT_TRUE(port_->Output(kQuery));
    ASSERT_EQ(pty_->Read(8, 2000), kQuery);
    ASSERT_TRUE(pty_->Write(kReply.left(4)));
    usleep(20 * 1000);
    pty_->CloseMaster();
    usleep(20 * 1000);
    // Writer and reader both find the device gone.
    EXPECT_FALSE(port_->Output(kQuery));

    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 3000));
    SpinFor(100);
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::DeviceLost});
    EXPECT_FALSE(port_->PortOpen());
    EXPECT_EQ(ReadBytes(), kReply.left(4));
}

TEST_F(SerialPortStampsTest, ClosingAndReopeningWhileBytesStreamInEndsCleanly)
{
    std::atomic<bool> stop{false};
    const int master = pty_->MasterFd();
    std::thread sensor([&] {
        const QByteArray burst(64, 'x');
        while (!stop) {
            pollfd p{master, POLLOUT, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLOUT) != 0) {
                [[maybe_unused]] const ssize_t n = ::write(master, burst.constData(), 64);
            }
            std::this_thread::sleep_for(microseconds(200));
        }
    });
    port_->SetRThreshold(1);
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        port_->Input();
    });
    for (int i = 0; i < 20; ++i) {
        SpinFor(5);
        ASSERT_TRUE(port_->SetPortOpen(false));
        const std::size_t closedAt = events_.size();
        usleep(2000);
        SpinFor(2);
        EXPECT_EQ(events_.size(), closedAt) << "event from a closed port";
        ASSERT_TRUE(port_->SetPortOpen(true));
        port_->SetRThreshold(1);
    }
    SpinFor(5);
    port_.reset();  // with a read in progress
    stop = true;
    sensor.join();
    SpinFor(10);
    EXPECT_FALSE(events_.empty());
    for (ComEvent e : events_) {
        EXPECT_EQ(e, ComEvent::Receive);
    }
}

TEST(MemoryPortTrafficTest, ReportsRequestsAndChunksWithItsOwnClock)
{
    MemoryPort port;
    std::vector<TrafficEvent> traffic;
    port.SetOnTraffic([&](const TrafficEvent& e) { traffic.push_back(e); });
    ASSERT_TRUE(port.SetPortOpen(true));
    const Clock::time_point t0 = Clock::time_point() + std::chrono::seconds(100);
    port.steadyNow = t0;
    ASSERT_TRUE(port.Output(kQuery));
    port.steadyNow = t0 + std::chrono::milliseconds(7);
    port.Deliver(kReply.left(3));
    port.Deliver({});
    port.steadyNow = t0 + std::chrono::milliseconds(9);
    port.Deliver(kReply.mid(3));
    port.failOutput = true;
    EXPECT_FALSE(port.Output(kQuery));

    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0].direction, TrafficEvent::Direction::Written);
    EXPECT_EQ(traffic[0].chunk.bytes, kQuery);
    EXPECT_EQ(traffic[0].chunk.steady, t0);
    EXPECT_EQ(traffic[1].direction, TrafficEvent::Direction::Read);
    EXPECT_EQ(traffic[1].chunk.steady - t0, std::chrono::milliseconds(7));
    EXPECT_EQ(traffic[2].chunk.bytes, kReply.mid(3));
    EXPECT_EQ(traffic[2].chunk.steady - t0, std::chrono::milliseconds(9));
}

}  // namespace
