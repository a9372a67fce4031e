// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/response_handler.h"

#include "form/measurement_query.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_station.h"

namespace {

// Set on the readings before a reply, so black afterwards shows that the handler wrote the field.
constexpr Rgb kRed = 0xFF0000;

// A measurement query has gone out; the readings are marked red so that the
// handler's black shows.
class ResponseHandler : public MemoryStation
{
protected:
    // Sends exactly one measurement query and marks both readings red.
    void Query()
    {
        comDoOnce_Click(panel, port);
        ASSERT_EQ(port.sent.size(), 1u);
        panel.SetForeColor(Field::txtValue0, kRed);
        panel.SetForeColor(Field::txtValue1, kRed);
    }
    // T and H read the first and second reading fields.
    QString T() const
    {
        return panel.Text(Field::txtValue0);
    }
    QString H() const
    {
        return panel.Text(Field::txtValue1);
    }
};

struct ReadingCase
{
    const char* name;
    int temperature, humidity;  // register values
    const char* tAdj;
    const char* hAdj;
    const char* shownT;
    const char* shownH;
    // How much ErrCount must rise on this reply.
    int addedErrCount;
};

void PrintTo(const ReadingCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class Readings : public ResponseHandler, public ::testing::WithParamInterface<ReadingCase>
{
};

// Checks both readings, their colour back to black, ErrCount and its label agreeing, and the
// connected indicator.
TEST_P(Readings, RegistersBecomeReadingsWithTheirCorrections)
{
    const ReadingCase& c = GetParam();
    panel.SetText(Field::txtTAdj, QString::fromUtf8(c.tAdj));
    panel.SetText(Field::txtHAdj, QString::fromUtf8(c.hAdj));
    Query();
    const int before = var.ErrCount;
    ReceiveRegisters({c.temperature, c.humidity});
    EXPECT_EQ(T(), QString::fromUtf8(c.shownT));
    EXPECT_EQ(H(), QString::fromUtf8(c.shownH));
    EXPECT_EQ(panel.ForeColor(Field::txtValue0), kBlack);
    EXPECT_EQ(panel.ForeColor(Field::txtValue1), kBlack);
    EXPECT_EQ(var.ErrCount, before + c.addedErrCount);
    EXPECT_EQ(panel.Text(Field::lblErrCounter), QString::number(var.ErrCount));
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
}

// A reading is the register over 100 plus its correction: 0x09C4 is 2500, so 25.00. Above 20000 a
// register counts as value - 65536: 0xFF38 is 65336, so -200 and -2.00; 20001 gives -455.35, while
// 20000 stays positive, 200 + 1 = 201.00. Negative readings ignore the correction. 0xFFFF leaves
// its field at "0" and adds one more to ErrCount, 3 for both. Halves: 25.12 + 0.5 = 25.62 and
// 60.00 - 1.25 = 58.75.
INSTANTIATE_TEST_SUITE_P(
    Registers, Readings,
    ::testing::Values(
        ReadingCase{"Normal", 0x09C4, 0x1770, "0", "0", "25.00", "60.00", 1},
        ReadingCase{"Negative", 0xFF38, 0x1770, "0", "0", "-2.00", "60.00", 1},
        ReadingCase{"BothFaulty", 0xFFFF, 0xFFFF, "0", "0", "0", "0", 3},
        ReadingCase{"HighestPositive", 20000, 0, "1", "0", "201.00", "0.00", 1},
        ReadingCase{"LowestNegative", 20001, 0, "1", "0", "-455.35", "0.00", 1},
        ReadingCase{"HalfCorrection", 2512, 6000, "0.5", "-1.25", "25.62", "58.75", 1},
        ReadingCase{"NegativeIgnoresCorrection", 0xFF38, 0x1770, "5", "0", "-2.00", "60.00", 1},
        // A correction that is not a number leaves that reading as it was.
        ReadingCase{"BadCorrection", 0x09C4, 0x1770, "abc", "", "0", "0", 1},
        ReadingCase{"HugeCorrection", 0x09C4, 0x1770, "1e999", "0", "0", "60.00", 1}),
    [](const auto& p) { return std::string(p.param.name); });

// The dump writes each received byte as a space and two hex digits, and the input buffer is empty
// afterwards.
TEST_F(ResponseHandler, ShowsTheWholeReplyAsADump)
{
    Query();
    ReceiveRegisters({0x09C4, 0x1770});
    EXPECT_EQ(panel.Text(Field::txtState), " 01 03 04 09 C4 17 70 B6 46");
    EXPECT_EQ(port.InBufferCount(), 0);
}

// txtStartID is read when the reply arrives, not when the query was sent, and it picks the index
// of the first field written.
TEST_F(ResponseHandler, StartRegisterAsItReadsNowPicksTheFirstField)
{
    const struct
    {
        const char* start;
        const char* shownT;
        const char* shownH;
    } cases[] = {
        {"", "25.00", "60.00"},   // emptied after sending: not a number, index 0
        {"1", "25.00", "60.00"},  // (1 - 1) * 2 = 0
        {"2", "25.00", "60.00"},  // index 2 is replaced by 0
        {"-1", "0", "0"},         // index -4: no field for either register
        {"0.5", "25.00", "60.00"},
    };
    for (const auto& c : cases) {
        MemoryPanel& p = panel;
        p.SetText(Field::txtValue0, QStringLiteral("0"));
        p.SetText(Field::txtValue1, QStringLiteral("0"));
        p.SetText(Field::txtStartID, QStringLiteral("0"));
        comDoOnce_Click(p, port);
        p.SetText(Field::txtStartID, QString::fromLatin1(c.start));
        ReceiveRegisters({0x09C4, 0x1770});
        EXPECT_EQ(T(), c.shownT) << c.start;
        EXPECT_EQ(H(), c.shownH) << c.start;
    }
}

// One register makes RecLen 7, two bytes shorter than the nine-byte two-register reply. Only the
// first field is written, and the second stays red.
TEST_F(ResponseHandler, OneRegisterReplyFillsOneField)
{
    panel.SetText(Field::txtDataLength, QStringLiteral("1"));
    Query();
    ReceiveRegisters({0x1770});
    EXPECT_EQ(var.RecLen, 7);
    EXPECT_EQ(T(), "60.00");
    EXPECT_EQ(H(), "0");
    EXPECT_EQ(panel.ForeColor(Field::txtValue1), kRed);
}

// Only a whole reply with the right CRC turns into readings; everything else
// still shows its dump, counts and lights the connected indicator.
TEST_F(ResponseHandler, DamagedRepliesLeaveTheReadingsAsTheyWere)
{
    const struct
    {
        const char* name;
        const char* bytes;
        bool afterPortSelection;  // threshold 1 instead of the reply length
    } cases[] = {
        {"flipped bit", "01030409C41771B646", false},
        {"wrong crc", "01030409C41770B647", false},
        {"short", "01030409C417", true},
        {"single byte", "01", true},
        {"garbage", "DEADBEEF0102030405", false},
    };
    // The afterPortSelection rows reopen the port so that the first byte triggers the handler,
    // which then sees a reply shorter than expected.
    for (const auto& c : cases) {
        panel.SetText(Field::txtValue0, QStringLiteral("21.00"));
        panel.SetText(Field::txtValue1, QStringLiteral("40.00"));
        panel.SetForeColor(Field::txtValue0, kRed);
        comDoOnce_Click(panel, port);
        if (c.afterPortSelection) {
            OpenOnComm(port);
        }
        panel.ShowBusy();
        const int before = var.ErrCount;
        Receive(c.bytes);
        EXPECT_EQ(T(), "21.00") << c.name;
        EXPECT_EQ(H(), "40.00") << c.name;
        EXPECT_EQ(panel.ForeColor(Field::txtValue0), kRed) << c.name;
        EXPECT_EQ(panel.Text(Field::txtState), ResponseDump(QByteArray::fromHex(c.bytes)))
            << c.name;
        // Each damaged reply still adds exactly one to ErrCount.
        EXPECT_EQ(var.ErrCount, before + 1) << c.name;
        EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected) << c.name;
    }
}

// Only the first RecLen bytes of a longer reply are read, and the two stray bytes are ignored.
TEST_F(ResponseHandler, LongerReplyIsReadByItsFirstRecLenBytes)
{
    Query();
    Receive(
        "0103040BB817707626"
        "0000");  // 30.00 and 60.00, then two stray bytes
    EXPECT_EQ(T(), "30.00");
    EXPECT_EQ(H(), "60.00");
}

// RecMode 5 takes the reply as a device command reply. Its first byte, 0x0C, is 12 and goes into
// both address fields, while txtSetID1 and the readings keep their texts.
TEST_F(ResponseHandler, DeviceCommandReplyShowsTheRespondingAddress)
{
    var.RecMode = 5;
    OpenOnComm(port);
    Receive("0C0600000000");
    EXPECT_EQ(panel.Text(Field::txtSetID0), "12");
    EXPECT_EQ(panel.Text(Field::txtStationID), "12");
    EXPECT_EQ(panel.Text(Field::txtSetID1), "1");
    EXPECT_EQ(T(), "0");
}

// With RecMode still 0, received bytes are only dumped and light the indicator. No field changes.
TEST_F(ResponseHandler, BeforeAnyRequestDataIsOnlyDumped)
{
    OpenOnComm(port);
    Receive("FA");
    EXPECT_EQ(panel.Text(Field::txtState), " FA");
    EXPECT_EQ(panel.Text(Field::txtStationID), "1");
    EXPECT_EQ(T(), "0");
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
}

// A Frame event and the port vanishing each add one to ErrCount. Neither writes a dump, and the
// Busy indicator set by the query stays.
TEST_F(ResponseHandler, OtherPortEventsOnlyCount)
{
    Query();
    port.DeliverEvent(ComEvent::Frame);
    port.Vanish();
    EXPECT_EQ(var.ErrCount, 2);
    EXPECT_EQ(panel.Text(Field::lblErrCounter), "2");
    EXPECT_EQ(panel.Text(Field::txtState), "");
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Busy);
}

// Two faulty registers add 3, so starting from 2147483646 the counter stops at 2147483647 instead
// of overflowing.
TEST_F(ResponseHandler, EventCounterStopsAtItsLargestValue)
{
    Query();
    var.ErrCount = 2147483646;
    ReceiveRegisters({0xFFFF, 0xFFFF});
    EXPECT_EQ(var.ErrCount, 2147483647);
    EXPECT_EQ(panel.Text(Field::lblErrCounter), "2147483647");
}

// TwoDecimals rounds to two places, and -0.001 comes out as "0.00" with no minus sign.
TEST(TwoDecimals, WritesHashZeroPointZeroZero)
{
    EXPECT_EQ(TwoDecimals(23.5), "23.50");
    EXPECT_EQ(TwoDecimals(0), "0.00");
    EXPECT_EQ(TwoDecimals(-5.25), "-5.25");
    EXPECT_EQ(TwoDecimals(101.2), "101.20");
    EXPECT_EQ(TwoDecimals(-0.001), "0.00");
    EXPECT_EQ(TwoDecimals(655.35), "655.35");
}

}  // namespace
