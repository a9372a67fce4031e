// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/measurement_query.h"

#include "tests/support/layer_names.h"
#include "tests/support/memory_station.h"

namespace {

// Each field is the raw text typed in the entry, as the query reads it.
struct QueryCase
{
    const char* name;
    const char* station;
    const char* function;
    const char* start;
    const char* count;
    const char* frame;    // sent, as hex; empty when nothing is sent
    const char* message;  // shown; empty when none
    // Expected reply length: 9 for two registers (address, function, byte count, four data bytes,
    // two CRC bytes), 7 for one.
    int recLen;
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class MeasurementQuery : public MemoryStation, public ::testing::WithParamInterface<QueryCase>
{
};

TEST_P(MeasurementQuery, SendsTheFieldsAsOneFrameOrTellsWhatIsWrong)
{
    const QueryCase& c = GetParam();
    panel.SetText(Field::txtStationID, QString::fromUtf8(c.station));
    panel.SetText(Field::txtFunID, QString::fromUtf8(c.function));
    panel.SetText(Field::txtStartID, QString::fromUtf8(c.start));
    panel.SetText(Field::txtDataLength, QString::fromUtf8(c.count));
    // Seeded so the refusal path can prove the state, the echo and RecMode stay as they were.
    panel.SetText(Field::txtState, QStringLiteral(" 99"));
    var.RecMode = 0;

    comDoOnce_Click(panel, port);

    const QByteArray frame = QByteArray::fromHex(c.frame);
    // An empty frame text marks a refused query.
    if (frame.isEmpty()) {
        EXPECT_TRUE(port.sent.empty());
        ASSERT_EQ(panel.messages.size(), 1u);
        EXPECT_EQ(panel.messages[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(panel.messages[0].title, AppTitle());
        EXPECT_EQ(panel.Text(Field::txtState), " 99");  // nothing else changed
        EXPECT_EQ(var.RecMode, 0);
        EXPECT_EQ(panel.Text(Field::txtCommand), "");
        return;
    }
    EXPECT_TRUE(panel.messages.empty());
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].toHex(' ').toUpper(), frame.toHex(' ').toUpper());
    EXPECT_EQ(panel.Text(Field::txtCommand), QString::fromLatin1(frame.toHex(' ').toUpper() + ' '));
    EXPECT_EQ(var.CmdStr, panel.Text(Field::txtCommand));
    EXPECT_EQ(panel.Text(Field::txtState), "");
    // RecMode 1 marks a measurement reply, and the threshold equals RecLen so the port raises its
    // event once the whole reply is in.
    EXPECT_EQ(var.RecMode, 1);
    EXPECT_EQ(var.RecLen, c.recLen);
    EXPECT_EQ(port.RThreshold(), c.recLen);
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Busy);
}

constexpr char kBadCount[] = "你输入的数据长度格式有误,正确的值应该为1-2!";

// Entries are turned into numbers per field: the address and count are truncated, the function
// rounds half to even (3.5 gives 4, 2.5 gives 2), and an address or start out of range is sent as
// 0 rather than refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, MeasurementQuery,
    ::testing::Values(
        QueryCase{"Defaults", "1", "3", "0", "2", "010300000002C40B", "", 9},
        QueryCase{"OneRegister", "1", "3", "1", "1", "010300010001D5CA", "", 7},
        QueryCase{"CountTruncated", "1", "3", "0", "2.9", "010300000002C40B", "", 9},
        QueryCase{"CountZero", "1", "3", "0", "0", "", kBadCount, 0},
        QueryCase{"CountThree", "1", "3", "0", "3", "", kBadCount, 0},
        QueryCase{"FunctionHalfUp", "1", "3.5", "0", "2", "01040000000271CB", "", 9},
        QueryCase{"FunctionHalfDown", "1", "2.5", "0", "2", "010200000002F9CB", "", 9},
        QueryCase{"AddressTruncated", "1.9", "3", "0", "2", "010300000002C40B", "", 9},
        QueryCase{"AddressTooLargeSendsZero", "300", "3", "0", "2", "000300000002C5DA", "", 9},
        QueryCase{"AddressFF", "255", "3", "0", "2", "FF0300000002D1D5", "", 9},
        QueryCase{"StartNegativeSendsZero", "1", "3", "-1", "2", "010300000002C40B", "", 9},
        QueryCase{"StartHugeSendsZero", "1", "3", "1e999", "2", "010300000002C40B", "", 9},
        QueryCase{"BadAddress", "a", "3", "0", "2", "", "你输入的设备地址格式有误!", 0},
        QueryCase{"BadFunction", "1", "", "0", "2", "", "你输入的功能码格式有误!", 0},
        QueryCase{"BadCount", "1", "3", "0", "nan", "", "你输入的数据长度格式有误!", 0},
        QueryCase{"BadStart", "1", "3", "x", "2", "", "你输入的起始地址格式有误!", 0},
        // The fields are checked in this order: address, function, count, start.
        QueryCase{"CountCheckedBeforeStart", "1", "3", "x", "y", "", "你输入的数据长度格式有误!",
                  0},
        QueryCase{"AddressCheckedFirst", "", "", "", "", "", "你输入的设备地址格式有误!", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The closed port is reported, CommOK is cleared, and both the state and the echo are emptied.
TEST_F(MemoryStation, QueryOnAClosedPortTellsTheOperatorAndClearsCommOK)
{
    port.SetPortOpen(false);
    var.CommOK = true;
    panel.SetText(Field::txtState, QStringLiteral(" 01"));
    comDoOnce_Click(panel, port);
    EXPECT_TRUE(port.sent.empty());
    ASSERT_EQ(panel.messages.size(), 1u);
    EXPECT_EQ(panel.messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::NotConnected);
    EXPECT_FALSE(var.CommOK);
    EXPECT_EQ(panel.Text(Field::txtState), "");
    EXPECT_EQ(panel.Text(Field::txtCommand), "");
}

TEST_F(MemoryStation, QueryFlushesWhatIsLeftOfAnEarlierReply)
{
    OpenOnComm(port);
    var.RecMode = 1;
    var.RecLen = 9;
    comDoOnce_Click(panel, port);
    Receive("0103");  // a partial reply: below the threshold, no event
    EXPECT_EQ(port.InBufferCount(), 2);
    // The second query has to discard the two stale bytes, or the next reply would be read behind
    // 01 03.
    comDoOnce_Click(panel, port);
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.sent.size(), 2u);
}

TEST_F(MemoryStation, FailedWriteStillShowsTheEcho)
{
    // A failed write still echoes the full frame and shows no message, so a write failure is not
    // reported to the operator here.
    port.failOutput = true;
    comDoOnce_Click(panel, port);
    EXPECT_EQ(panel.Text(Field::txtCommand), "01 03 00 00 00 02 C4 0B ");
    EXPECT_TRUE(panel.messages.empty());
}

}  // namespace
