// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "form/polling.h"
#include "protocol/frame_codec.h"
#include "tests/faults/pty_station.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/qt_printers.h"

// Faults on the serial line, with the real serial port component on a
// pseudo-terminal: the sensor answers badly or not at all, or goes away. In
// every case the readings already shown stay until a sound reply replaces
// them, and the next query works.

namespace {

const QByteArray kRequest = QByteArray::fromHex("010300000002C40B");

// 25.00 and 60.00: what the display shows before each fault.
const QByteArray kFirst = Reply(2500, 6000);
// 30.00 and 70.00: the reply the fault spoils.
const QByteArray kSpoilt = Reply(3000, 7000);
// 25.50 and 61.00: the reply to the query after the fault.
const QByteArray kNext = Reply(2550, 6100);

QByteArray Inverted(QByteArray bytes, qsizetype from)
{
    for (qsizetype i = from; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(~bytes[i]);
    }
    return bytes;
}

QByteArray BitFlipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

struct LineFault
{
    const char* name;
    QByteArray sensorSends;  // in answer to the query
    // What the operator sees afterwards: the response window, the indicator
    // and the two readings.
    bool handled;  // a receive event came: the bytes are dumped, the counter goes up
    const char* temperature;
    const char* humidity;
};

// Failures name the case.
void PrintTo(const LineFault& c, std::ostream* os)
{
    *os << c.name;
}

const LineFault kLineFaults[] = {
    // Nothing comes: the indicator stays busy and the response window empty.
    {"NoReply", {}, false, "25.00", "60.00"},
    {"ShortReply", kSpoilt.left(6), false, "25.00", "60.00"},
    {"OneByteShort", kSpoilt.left(8), false, "25.00", "60.00"},
    // Something comes: it is dumped and the indicator turns green, but no
    // reading is made from it.
    {"CorruptedCrc", Inverted(kSpoilt, 7), true, "25.00", "60.00"},
    {"FlippedBitInTheData", BitFlipped(kSpoilt, 4), true, "25.00", "60.00"},
    {"Garbage", QByteArray::fromHex("DEADBEEF00FF55AA13"), true, "25.00", "60.00"},
    {"NoiseAheadOfTheReply", QByteArray::fromHex("00FF00") + kSpoilt, true, "25.00", "60.00"},
    {"AllOnes", QByteArray(9, '\xFF'), true, "25.00", "60.00"},
    // A reply with bytes after it is read by its first nine.
    {"LongReply", kSpoilt + QByteArray::fromHex("01020304"), true, "30.00", "70.00"},
};

// Started from comm.set on COM3, one query answered: 25.00 and 60.00 shown.
class OnTheLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(station.pty->IsOpen());
        station.Start();
        ASSERT_TRUE(station.port.PortOpen());
        ASSERT_EQ(station.Query(), kRequest);
        station.Send(kFirst);
        ASSERT_EQ(station.panel.Text(Field::txtValue0), "25.00");
        ASSERT_EQ(station.panel.Text(Field::txtValue1), "60.00");
    }

    PtyStation station;
};

class LineFaults : public OnTheLine, public ::testing::WithParamInterface<LineFault>
{
};

TEST_P(LineFaults, KeepTheShownReadingsAndTheNextQueryWorks)
{
    const LineFault& c = GetParam();
    MemoryPanel& panel = station.panel;
    const QString counter = panel.Text(Field::lblErrCounter);

    ASSERT_EQ(station.Query(), kRequest);
    station.Send(c.sensorSends);

    EXPECT_EQ(panel.Text(Field::txtValue0), c.temperature);
    EXPECT_EQ(panel.Text(Field::txtValue1), c.humidity);
    EXPECT_EQ(panel.Text(Field::txtCommand), "01 03 00 00 00 02 C4 0B ");
    if (c.handled) {
        EXPECT_EQ(panel.Text(Field::txtState), ResponseDump(c.sensorSends));
        EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
        EXPECT_EQ(panel.Text(Field::lblErrCounter), QString::number(counter.toInt() + 1));
    } else {
        EXPECT_EQ(panel.Text(Field::txtState), "");
        EXPECT_EQ(panel.CurrentIndicator(), Indicator::Busy);
        EXPECT_EQ(panel.Text(Field::lblErrCounter), counter);
    }
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_TRUE(panel.Var().CommOK);
    EXPECT_TRUE(station.port.PortOpen());

    // The next query drops whatever is left and takes its own reply whole.
    ASSERT_EQ(station.Query(), kRequest);
    station.Send(kNext);
    EXPECT_EQ(panel.Text(Field::txtState), ResponseDump(kNext));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.50");
    EXPECT_EQ(panel.Text(Field::txtValue1), "61.00");
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
}

INSTANTIATE_TEST_SUITE_P(Replies, LineFaults, ::testing::ValuesIn(kLineFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OnTheLine, TheLateRestOfAReplyNeverBecomesAReading)
{
    MemoryPanel& panel = station.panel;
    ASSERT_EQ(station.Query(), kRequest);
    station.Send(kSpoilt.left(5));
    ASSERT_EQ(station.Query(), kRequest);
    // The rest of the first reply arrives after the second request, ahead of
    // the second reply: the nine bytes the handler gets are no frame.
    station.Send(kSpoilt.mid(5) + kNext);

    EXPECT_EQ(panel.Text(Field::txtState), ResponseDump(kSpoilt.mid(5) + kNext));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");

    ASSERT_EQ(station.Query(), kRequest);
    station.Send(kNext);
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.50");
    EXPECT_EQ(panel.Text(Field::txtValue1), "61.00");
}

// The sensor goes away at some point of an exchange. The port event is
// counted, the readings stay, and the next query tells the operator; once
// the adapter is back and the port chosen again, queries work again.
struct Vanishing
{
    const char* name;
    bool queried;           // a query was sent before the line went away
    QByteArray sentBefore;  // what of the reply came before it went away
};

// Failures name the case.
void PrintTo(const Vanishing& c, std::ostream* os)
{
    *os << c.name;
}

const Vanishing kVanishings[] = {
    {"WhileIdle", false, {}},
    {"AfterTheRequest", true, {}},
    {"MidReply", true, kSpoilt.left(5)},
};

class DeviceVanishing : public OnTheLine, public ::testing::WithParamInterface<Vanishing>
{
};

TEST_P(DeviceVanishing, IsToldAtTheNextQueryAndTheReadingsStay)
{
    const Vanishing& c = GetParam();
    MemoryPanel& panel = station.panel;
    if (c.queried) {
        ASSERT_EQ(station.Query(), kRequest);
        station.Send(c.sentBefore);
    }
    const Indicator indicator = panel.CurrentIndicator();
    const int counter = panel.Text(Field::lblErrCounter).toInt();

    station.Unplug();
    EXPECT_FALSE(station.port.PortOpen());
    EXPECT_EQ(panel.Text(Field::lblErrCounter), QString::number(counter + 1));
    EXPECT_EQ(panel.CurrentIndicator(), indicator);
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");
    EXPECT_TRUE(panel.messages.empty());

    EXPECT_TRUE(station.Query().isEmpty());
    EXPECT_EQ(panel.messages, PortErrorMessage());
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::NotConnected);
    EXPECT_FALSE(panel.Var().CommOK);
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");

    station.Plug();
    station.ChooseCom3();
    EXPECT_TRUE(station.port.PortOpen());
    EXPECT_TRUE(panel.Var().CommOK);
    ASSERT_EQ(station.Query(), kRequest);
    station.Send(kNext);
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.50");
    EXPECT_EQ(panel.Text(Field::txtValue1), "61.00");
    EXPECT_EQ(panel.messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, DeviceVanishing, ::testing::ValuesIn(kVanishings),
                         [](const auto& p) { return std::string(p.param.name); });

// Polling at 50 ms while the sensor goes away: one message, no more requests
// and no counting while the port is gone, the last readings kept; choosing
// the port again picks polling up where it was.
TEST_F(OnTheLine, DeviceVanishingMidPollTellsOnceAndPollingResumes)
{
    MemoryPanel& panel = station.panel;
    panel.SetText(Field::txtTimerSet, QStringLiteral("50"));
    cmdOneM_Click(panel);
    ASSERT_TRUE(panel.TimerEnabled());

    // The sensor answers five polls with 25.0x, then goes away.
    int answered = 0;
    QByteArray inbox;
    auto answer = [&](int value) {
        inbox += station.pty->Read(8, 0);
        if (inbox.size() >= 8) {
            EXPECT_EQ(inbox.left(8), kRequest);
            inbox.remove(0, 8);
            station.pty->Write(Reply(value, 6000));
            ++answered;
        }
    };
    ASSERT_TRUE(SpinUntil(
        [&] {
            if (answered < 5) {
                answer(2500 + answered);
            }
            return answered == 5 && panel.Text(Field::txtValue0) == "25.04";
        },
        kLineWaitMs));
    station.Unplug();

    ASSERT_TRUE(SpinUntil([&] { return !panel.messages.empty(); }, kLineWaitMs));
    const QString afterLoss = panel.Text(Field::lblCounter);
    // Several more periods: the timer keeps ticking without telling again,
    // sending or counting.
    SpinFor(300);
    EXPECT_EQ(panel.Text(Field::lblCounter), afterLoss);
    EXPECT_EQ(panel.messages, PortErrorMessage());
    EXPECT_TRUE(panel.TimerEnabled());
    EXPECT_FALSE(panel.Var().CommOK);
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::NotConnected);
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.04");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");

    station.Plug();
    station.ChooseCom3();
    ASSERT_TRUE(SpinUntil(
        [&] {
            answer(2600);
            return panel.Text(Field::txtValue0) == "26.00";
        },
        kLineWaitMs));
    EXPECT_GT(panel.Text(Field::lblCounter).toInt(), afterLoss.toInt());
    EXPECT_EQ(panel.messages.size(), 1u);
    cmdStopOnce_Click(panel);
}

}  // namespace
