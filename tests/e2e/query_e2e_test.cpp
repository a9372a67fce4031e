// SPDX-License-Identifier: GPL-3.0-or-later
// Measurement queries from the tool's core to the simulated sensor over a
// real serial line.
#include <ostream>

#include <gtest/gtest.h>

#include "form/measurement_query.h"
#include "tests/e2e/tool_bench.h"
#include "tests/support/layer_names.h"

namespace {

// E2eQuery builds on ToolBench, which supplies the panel, the port, the simulated sensor and the
// wait helpers used below.
class E2eQuery : public ToolBench
{
protected:
    // Sends one query and waits until its reply has been shown.
    void QueryAndWaitFor(const QString& dump)
    {
        // The query is written at once, so its echo in txtCommand can be checked straight away,
        // while the reply has to be waited for.
        comDoOnce_Click(panel, *port);
        EXPECT_EQ(panel.Text(Field::txtCommand), kQueryEcho);
        // An ASSERT inside a helper only returns from the helper. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so that a reply which never comes stops the test.
        ASSERT_TRUE(WaitForText(Field::txtState, dump))
            << "shown: " << panel.Text(Field::txtState).toStdString() << "\nsensor log:\n"
            << sensor.Log().toStdString();
    }
};

TEST_F(E2eQuery, SingleQueryShowsTheReadings)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());
    // Red is set first, so the black check below shows that handling the reply reset the colour,
    // not that it was black all along.
    panel.SetForeColor(Field::txtValue0, 0xFF0000);
    ASSERT_NO_FATAL_FAILURE(QueryAndWaitFor(kQueryReplyDump));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");
    EXPECT_EQ(panel.ForeColor(Field::txtValue0), kBlack);
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
    EXPECT_TRUE(panel.messages.empty());
}

// One sensor setup per case, with the reply dump and the readings the tool must show for it.
struct ReadingCase
{
    const char* name;
    QStringList options;
    // The reply as txtState shows it, with each byte written as a space and two hex digits.
    const char* dump;
    const char* temperature;
    const char* humidity;
    int counted;  // how much the event counter goes up: 1 per event, 1 per fault
};

// The case by its name in test listings.
void PrintTo(const ReadingCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter interface is mixed into E2eQuery, so the cases reuse QueryAndWaitFor.
class E2eReadings : public E2eQuery, public ::testing::WithParamInterface<ReadingCase>
{
};

TEST_P(E2eReadings, AreShownAsTheSensorReportsThem)
{
    const ReadingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartSensor(c.options));
    ASSERT_NO_FATAL_FAILURE(StartTool());
    // The counter is read before the query because start-up may already have moved it; only the
    // rise is checked.
    const int before = panel.Var().ErrCount;
    ASSERT_NO_FATAL_FAILURE(QueryAndWaitFor(QString::fromLatin1(c.dump)));
    EXPECT_EQ(panel.Text(Field::txtValue0), c.temperature);
    EXPECT_EQ(panel.Text(Field::txtValue1), c.humidity);
    // The rise is 1 for the reply event plus 1 for each faulty reading. FaultyTemperature rises by
    // 2 and BothFaulty by 3.
    EXPECT_EQ(panel.Var().ErrCount, before + c.counted);
    EXPECT_EQ(panel.Text(Field::lblErrCounter), QString::number(before + c.counted));
}

// 65336 is 65536 - 200, giving the same bytes FF 38 as -200 given in hundredths, and shown as
// -2.00. 09 C4 is 2500, shown as 25.00, and 17 70 is 6000, shown as 60.00. An FF FF reading is
// shown as 0.
INSTANTIATE_TEST_SUITE_P(
    Sensors, E2eReadings,
    ::testing::Values(ReadingCase{"Negative",
                                  {"--temperature", "65336"},
                                  " 01 03 04 FF 38 17 70 45 FE",
                                  "-2.00",
                                  "60.00",
                                  1},
                      ReadingCase{"NegativeGivenInHundredths",
                                  {"--temperature", "-200"},
                                  " 01 03 04 FF 38 17 70 45 FE",
                                  "-2.00",
                                  "60.00",
                                  1},
                      ReadingCase{"FaultyTemperature",
                                  {"--temperature", "65535"},
                                  " 01 03 04 FF FF 17 70 F4 03",
                                  "0",
                                  "60.00",
                                  2},
                      ReadingCase{"BothFaulty",
                                  {"--temperature", "65535", "--humidity", "65535"},
                                  " 01 03 04 FF FF FF FF FB A7",
                                  "0",
                                  "0",
                                  3},
                      // The tool shows every reply, but takes readings only from one whose
                      // CRC is right: the reading fields keep what they showed.
                      ReadingCase{"WrongCrcLeavesTheReadings",
                                  {"--bad-crc", "1"},
                                  " 01 03 04 09 C4 17 70 49 B9",
                                  "0",
                                  "0",
                                  1},
                      // Sent byte by byte after a pause: still one event with the whole reply.
                      ReadingCase{"PacedAndDelayed",
                                  {"--pace", "--delay", "50"},
                                  " 01 03 04 09 C4 17 70 B6 46",
                                  "25.00",
                                  "60.00",
                                  1}),
    [](const ::testing::TestParamInfo<ReadingCase>& p) { return std::string(p.param.name); });

// The sensor keeps its own speed, so a request sent at 19200 baud is not understood and gets no
// reply. The indicator is expected to remain Busy.
TEST_F(E2eQuery, LineSetToAnotherSpeedGetsNoAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool(1, 19200));
    comDoOnce_Click(panel, *port);
    ASSERT_TRUE(sensor.WaitForLog(QStringLiteral("not understood (the line is set to 19200 baud)")))
        << sensor.Log().toStdString();
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Busy);
}

}  // namespace
