// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/polling.h"

#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "form/device_commands.h"
#include "form/measurement_query.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/memory_port.h"
#include "tests/support/qt_printers.h"

namespace {

// Exact refusal text for a period that is not a number, compared character for character.
const QString kNotANumber =
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
// Exact refusal text for a number outside the accepted range.
const QString kOutOfRange =
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");

class Polling : public ::testing::Test
{
protected:
    // Every polling test starts with the port open and station 1, so ticks and queries are able to
    // send.
    Polling()
    {
        port.SetPortOpen(true);
        panel.SetText(Field::txtStationID, QStringLiteral("1"));
    }

    // Counters as some earlier polling left them.
    void SetCounters(const char* counter, int errCount)
    {
        panel.SetText(Field::lblCounter, QString::fromLatin1(counter));
        // ErrCount and its label are set together, so a reset shows on both.
        panel.Var().ErrCount = errCount;
        panel.SetText(Field::lblErrCounter, QString::number(errCount));
    }

    // After any start click, accepted or refused, both counters read 1 and ErrCount is 1, whatever
    // they held before.
    void ExpectCountersReset() const
    {
        EXPECT_EQ(panel.Text(Field::lblCounter), "1");
        EXPECT_EQ(panel.Text(Field::lblErrCounter), "1");
        EXPECT_EQ(panel.Var().ErrCount, 1);
    }

    MemoryPanel panel;
    MemoryPort port;
};

// ---------------------------------------------------------------- start and stop

struct PeriodCase
{
    // Used as the test name suffix.
    const char* name;
    const char* text;
    int period;              // Timer2's period when accepted, 0 when refused
    const QString* message;  // the refusal, nullptr when accepted
};

void PrintTo(const PeriodCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class PollingStart : public Polling, public ::testing::WithParamInterface<PeriodCase>
{
};

// Counters are made non-trivial first. A refusal must show exactly one untitled box and leave the
// timer off at its earlier interval. An acceptance shows no box and runs the timer at the typed
// period.
TEST_P(PollingStart, StartsAtTheTypedPeriodOrRefusesIt)
{
    const PeriodCase& c = GetParam();
    SetCounters("812", 37);
    panel.SetText(Field::txtTimerSet, QString::fromUtf8(c.text));
    const int before = panel.TimerInterval();

    cmdOneM_Click(panel);

    ExpectCountersReset();  // also when the period is refused
    if (c.message) {
        const std::vector<ShownMessage> untitled = {{*c.message, AppTitle()}};
        EXPECT_EQ(panel.messages, untitled);
        EXPECT_FALSE(panel.TimerEnabled());
        EXPECT_EQ(panel.TimerInterval(), before);
    } else {
        EXPECT_TRUE(panel.messages.empty());
        EXPECT_TRUE(panel.TimerEnabled());
        EXPECT_EQ(panel.TimerInterval(), c.period);
    }
}

// "50.5" passes the range check and runs at 50, "51.5" runs at 52, and "49.9" has integer part 49
// and is refused. "1e999" reads as infinity, so it is refused as out of range, not as a
// non-number. A unit suffix makes the text a non-number.
const PeriodCase kPeriods[] = {
    {"Shortest", "50", 50, nullptr},
    {"Longest", "60000", 60000, nullptr},
    {"Default", "1000", 1000, nullptr},
    {"WithBlanks", " 250 ", 250, nullptr},
    {"HalfRoundsDownToEven", "50.5", 50, nullptr},
    {"HalfRoundsUpToEven", "51.5", 52, nullptr},
    // Checked by its integer part, set by rounding.
    {"JustPastTheLongest", "60000.6", 60001, nullptr},
    {"BelowShortest", "49", 0, &kOutOfRange},
    {"FractionBelowShortest", "49.9", 0, &kOutOfRange},
    {"AboveLongest", "60001", 0, &kOutOfRange},
    {"Negative", "-1000", 0, &kOutOfRange},
    {"Huge", "1e999", 0, &kOutOfRange},
    {"Letters", "abc", 0, &kNotANumber},
    {"Empty", "", 0, &kNotANumber},
    {"WithUnit", "100ms", 0, &kNotANumber},
};

INSTANTIATE_TEST_SUITE_P(Periods, PollingStart, ::testing::ValuesIn(kPeriods),
                         [](const auto& p) { return std::string(p.param.name); });

// A refused period must not stop a running poll. After a start at 500, each refused text leaves
// the timer on at 500 but still resets the counters and adds one box, two boxes in all.
TEST_F(Polling, ARefusedPeriodKeepsARunningPollAtItsOldPeriod)
{
    panel.SetText(Field::txtTimerSet, QStringLiteral("500"));
    cmdOneM_Click(panel);
    SetCounters("40", 12);

    for (const char* refused : {"49", "abc"}) {
        panel.SetText(Field::txtTimerSet, QString::fromLatin1(refused));
        cmdOneM_Click(panel);
        EXPECT_TRUE(panel.TimerEnabled()) << refused;
        EXPECT_EQ(panel.TimerInterval(), 500) << refused;
        ExpectCountersReset();
    }
    EXPECT_EQ(panel.messages.size(), 2u);
}

// A second start replaces the period 500 with 2000. Stop only disables the timer and leaves both
// counter labels as they were.
TEST_F(Polling, StartingAgainTakesTheNewPeriodAndStopKeepsTheCounters)
{
    panel.SetText(Field::txtTimerSet, QStringLiteral("500"));
    cmdOneM_Click(panel);
    panel.SetText(Field::txtTimerSet, QStringLiteral("2000"));
    cmdOneM_Click(panel);
    EXPECT_EQ(panel.TimerInterval(), 2000);

    SetCounters("7", 3);
    cmdStopOnce_Click(panel);
    EXPECT_FALSE(panel.TimerEnabled());
    EXPECT_EQ(panel.Text(Field::lblCounter), "7");
    EXPECT_EQ(panel.Text(Field::lblErrCounter), "3");
    cmdStopOnce_Click(panel);  // stopping a stopped poll is harmless
    EXPECT_FALSE(panel.TimerEnabled());
}

// ---------------------------------------------------------------- ticks

struct TickCase
{
    const char* name;
    bool commOK;
    // Counter label text before the tick; counterAfter is the text expected after it.
    const char* counter;
    const char* dataLength;
    const char* counterAfter;
    const char* dataLengthAfter;
    const char* frame;  // sent, as hex; empty when nothing is sent
};

void PrintTo(const TickCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class PollingTick : public Polling, public ::testing::WithParamInterface<TickCase>
{
};

// With CommOK the tick adds one to the counter and sends one query. Without it nothing is counted
// or sent, yet the wrap and the data length fix still happen.
TEST_P(PollingTick, CountsAndQueriesOnlyWhileThePortIsUp)
{
    const TickCase& c = GetParam();
    panel.Var().CommOK = c.commOK;
    panel.SetText(Field::lblCounter, QString::fromLatin1(c.counter));
    panel.SetText(Field::txtDataLength, QString::fromLatin1(c.dataLength));

    // The two-argument form, with no tick time passed.
    Timer2_Timer(panel, port);

    EXPECT_EQ(panel.Text(Field::lblCounter), c.counterAfter);
    EXPECT_EQ(panel.Text(Field::txtDataLength), c.dataLengthAfter);
    const QByteArray frame = QByteArray::fromHex(c.frame);
    if (frame.isEmpty()) {
        EXPECT_TRUE(port.sent.empty());
    } else {
        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0].toHex(' '), frame.toHex(' '));
    }
    EXPECT_TRUE(panel.messages.empty());
    // No tick may leave TickRunning set once it returns.
    EXPECT_FALSE(panel.Var().TickRunning);
}

// The counter runs up to 65536, and the next tick wraps it to 0 before counting: "65536" becomes
// "1" with the port up and "0" with it down. A data length that is not a number, or is empty, is
// written back as "1", and the query then asks for one register, hence the different frame.
const TickCase kTicks[] = {
    {"Counts", true, "1", "2", "2", "2", "010300000002C40B"},
    {"CountsUpTo65536", true, "65535", "2", "65536", "2", "010300000002C40B"},
    {"WrapsPast65535", true, "65536", "2", "1", "2", "010300000002C40B"},
    {"DataLengthNotANumberBecomesOne", true, "5", "two", "6", "1", "010300000001840A"},
    {"PortDownNoCount", false, "5", "2", "5", "2", ""},
    {"PortDownStillWraps", false, "65536", "2", "0", "2", ""},
    {"PortDownStillFixesDataLength", false, "5", "", "5", "1", ""},
};

INSTANTIATE_TEST_SUITE_P(Ticks, PollingTick, ::testing::ValuesIn(kTicks),
                         [](const auto& p) { return std::string(p.param.name); });

// The query of a tick opens a message box; the timer falls due again while the
// operator still looks at it.
struct ReentryCase
{
    const char* name;
    Field field;  // set to text so that the query shows a box
    const char* text;
    bool portOpen;
};

void PrintTo(const ReentryCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class PollingReentry : public Polling, public ::testing::WithParamInterface<ReentryCase>
{
};

// The outer tick's query shows a box, and the hook runs one tick inside it. That inner tick must
// be dropped: no second box and no second count (counter 1 to 2), and nothing is sent because the
// query was refused.
TEST_P(PollingReentry, ATickDueInsideTheQuerysMessageBoxIsDropped)
{
    const ReentryCase& c = GetParam();
    panel.SetText(c.field, QString::fromLatin1(c.text));
    if (!c.portOpen) {
        port.SetPortOpen(false);
    }
    panel.Var().CommOK = true;
    panel.SetText(Field::lblCounter, QStringLiteral("1"));

    int ticksInsideBoxes = 0;
    // Runs on each MsgBox call, acting as the timer falling due while the box is open.
    panel.onMsgBox = [&](const ShownMessage&) {
        // Bounded, so that a missing guard shows as extra boxes, not as a crash.
        if (ticksInsideBoxes < 3) {
            ++ticksInsideBoxes;
            Timer2_Timer(panel, port);
        }
    };
    Timer2_Timer(panel, port);

    EXPECT_EQ(ticksInsideBoxes, 1);
    EXPECT_EQ(panel.messages.size(), 1u);
    EXPECT_EQ(panel.Text(Field::lblCounter), "2");
    EXPECT_FALSE(panel.Var().TickRunning);
    EXPECT_TRUE(port.sent.empty());

    // Once the box is closed the next tick runs as usual.
    panel.onMsgBox = nullptr;
    // CommOK is set again so the following tick counts and queries as usual, ending with a second
    // box and the counter at 3.
    panel.Var().CommOK = true;
    Timer2_Timer(panel, port);
    EXPECT_EQ(panel.messages.size(), 2u);
    EXPECT_EQ(panel.Text(Field::lblCounter), "3");
}

// Each row makes the query refuse with a box: a function code that is not a number, a data length
// of 3, or a closed port.
const ReentryCase kReentries[] = {
    {"FieldNotANumber", Field::txtFunID, "x", true},
    {"DataLengthOutOfRange", Field::txtDataLength, "3", true},
    {"PortClosed", Field::txtFunID, "3", false},
};

INSTANTIATE_TEST_SUITE_P(Boxes, PollingReentry, ::testing::ValuesIn(kReentries),
                         [](const auto& p) { return std::string(p.param.name); });

// While polling runs, a click opens a message box of its own; the timer falls
// due while the operator still looks at it.
struct ClickBoxCase
{
    const char* name;
    // The click under test. The lambdas adapt handlers whose parameters differ from (Panel&,
    // Port&).
    std::function<void(Panel&, Port&)> click;
    Field field;  // set to text so that the click shows a box
    const char* text;
    bool portOpen;
};

void PrintTo(const ClickBoxCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class PollingClickBox : public Polling, public ::testing::WithParamInterface<ClickBoxCase>
{
};

// A tick due inside a click's box is dropped entirely. The counter stays at 1, nothing is sent,
// and BoxesOpen is back to 0 once the click returns.
TEST_P(PollingClickBox, ATickDueInsideAClicksMessageBoxIsDropped)
{
    const ClickBoxCase& c = GetParam();
    panel.SetText(c.field, QString::fromLatin1(c.text));
    if (!c.portOpen) {
        port.SetPortOpen(false);
    }
    panel.Var().CommOK = true;
    panel.SetText(Field::lblCounter, QStringLiteral("1"));

    int ticksInsideBoxes = 0;
    panel.onMsgBox = [&](const ShownMessage&) {
        if (ticksInsideBoxes < 3) {
            ++ticksInsideBoxes;
            Timer2_Timer(panel, port);
        }
    };
    c.click(panel, port);

    EXPECT_EQ(ticksInsideBoxes, 1);
    EXPECT_EQ(panel.messages.size(), 1u);
    EXPECT_EQ(panel.Text(Field::lblCounter), "1");
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(panel.Var().BoxesOpen, 0);
}

// One row each for the query click, a correction write, an address change to 250 and a refused
// period. Each is set up to show exactly one box.
const ClickBoxCase kClickBoxes[] = {
    {"QueryPortClosed", comDoOnce_Click, Field::txtFunID, "3", false},
    {"QueryFieldNotANumber", comDoOnce_Click, Field::txtStationID, "x", true},
    {"CorrectionNotANumber", [](Panel& p, Port& q) { cmdSet_Click(p, q, 0); }, Field::txtsetValue0,
     "x", true},
    {"AddressOutOfRange", cmdChangeID_Click, Field::txtSetID1, "250", true},
    {"PeriodRefused", [](Panel& p, Port&) { cmdOneM_Click(p); }, Field::txtTimerSet, "49", true},
};

INSTANTIATE_TEST_SUITE_P(Clicks, PollingClickBox, ::testing::ValuesIn(kClickBoxes),
                         [](const auto& p) { return std::string(p.param.name); });

// A tick falling while a reply is arriving waits for it: on a half-duplex
// line its request would collide with the reply. After a first tick's query
// (its reply 9 bytes, 9.375 ms at 9600 baud), bytes arrive and ticks fall.
struct PutOffStep
{
    int bytes;  // delivered before the tick
    int atUs;   // the tick's time
    // Ran when the tick sent a query, PutOff when it was held back and sent nothing.
    TickOutcome outcome;
};

struct PutOffCase
{
    const char* name;
    std::vector<PutOffStep> steps;
};

void PrintTo(const PutOffCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class PollingPutOff : public Polling, public ::testing::WithParamInterface<PutOffCase>
{
};

TEST_P(PollingPutOff, WaitsForAReplyArriving)
{
    using std::chrono::microseconds;
    // A fixed base time on the steady clock; only offsets from it matter.
    const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    panel.Var().CommOK = true;
    panel.SetText(Field::txtDataLength, QStringLiteral("2"));
    // This first tick sends the query whose reply the steps then deliver piece by piece.
    ASSERT_EQ(Timer2_Timer(panel, port, start), TickOutcome::Ran);
    ASSERT_EQ(port.sent.size(), 1u);
    // The nine-byte reply to that query.
    const QByteArray reply = QByteArray::fromHex("01030409C41770B647");
    int delivered = 0;
    std::size_t sent = 1;
    for (const PutOffStep& s : GetParam().steps) {
        SCOPED_TRACE(s.atUs);
        // mid with a zero length delivers nothing, so a step with 0 bytes only moves the clock on.
        port.Deliver(reply.mid(delivered, s.bytes));
        delivered += s.bytes;
        EXPECT_EQ(Timer2_Timer(panel, port, start + microseconds(s.atUs)), s.outcome);
        if (s.outcome == TickOutcome::Ran) {
            ++sent;
        }
        // The count of sent frames grows by one on each Ran step and on no other.
        EXPECT_EQ(port.sent.size(), sent);
    }
}

// The quiet needed is the reply's own time, 9375 us, counted from the tick that last saw new
// bytes. Four bytes seen at 50000 hold ticks off until 59375, and two more seen at 58000 push that
// to 67375. Once all 9 bytes are in, the tick at 52000 runs at once.
INSTANTIATE_TEST_SUITE_P(
    Ticks, PollingPutOff,
    ::testing::Values(PutOffCase{"NothingArrivedRuns", {{0, 50000, TickOutcome::Ran}}},
                      PutOffCase{
                          "PartOfTheReplyPutsItOff",
                          {{4, 50000, TickOutcome::PutOff}, {0, 51000, TickOutcome::PutOff}}},
                      PutOffCase{"TheWholeReplyLetsItRun",
                                 {{4, 50000, TickOutcome::PutOff}, {5, 52000, TickOutcome::Ran}}},
                      PutOffCase{"QuietForTheReplysTimeRuns",
                                 {{4, 50000, TickOutcome::PutOff},
                                  {0, 59000, TickOutcome::PutOff},
                                  {0, 59375, TickOutcome::Ran}}},
                      PutOffCase{"EachNewByteStartsTheQuietAgain",
                                 {{4, 50000, TickOutcome::PutOff},
                                  {2, 58000, TickOutcome::PutOff},
                                  {0, 67000, TickOutcome::PutOff},
                                  {0, 67375, TickOutcome::Ran}}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
