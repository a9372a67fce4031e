// Durations, numbers and the recording's CSV line, as the command line takes
// and writes them.
#include <gtest/gtest.h>

#include "protocol/reading_record.h"
#include "tools/cli/values.h"

namespace {

using namespace tq::cli;

TEST(CliValues, Durations)
{
    const struct
    {
        const char* text;
        std::optional<int> ms;
    } cases[] = {
        {"200ms", 200}, {"1s", 1000}, {"5m", 300000}, {"1440m", 86400000}, {"0s", {}},
        {"1441m", {}},  {"5", {}},    {"1h", {}},     {"-1s", {}},         {"1.5s", {}},
        {"", {}},       {"s", {}},    {" 1s", {}},    {"1 s", {}},         {"99999999999ms", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDurationMs(QString::fromLatin1(c.text)), c.ms) << c.text;
    }
}

TEST(CliValues, WholeNumbersAndNumbers)
{
    EXPECT_EQ(ParseWhole("249", 1, 249), 249);
    EXPECT_EQ(ParseWhole("250", 1, 249), std::nullopt);
    EXPECT_EQ(ParseWhole("0", 1, 249), std::nullopt);
    EXPECT_EQ(ParseWhole("1e2", 1, 249), std::nullopt);
    EXPECT_EQ(ParseWhole("0x10", 1, 249), std::nullopt);
    EXPECT_EQ(ParseNumber("-80"), -80.0);
    EXPECT_EQ(ParseNumber("12.5"), 12.5);
    EXPECT_EQ(ParseNumber("nan"), std::nullopt);
    EXPECT_EQ(ParseNumber("1e400"), std::nullopt);
    EXPECT_EQ(ParseNumber("12abc"), std::nullopt);
}

TEST(ReadingRecord, CsvLines)
{
    const QDateTime at(QDate(2026, 3, 1), QTime(14, 5, 6, 789), Qt::OffsetFromUTC, 3600);
    const struct
    {
        std::uint16_t t, h;
        const char* line;
    } cases[] = {
        {2500, 6000, "2026-03-01T14:05:06.789+01:00,7,25.00,60.00,2500,6000,ok"},
        {65336, 0, "2026-03-01T14:05:06.789+01:00,7,-2.00,0.00,65336,0,ok"},
        {65535, 6000, "2026-03-01T14:05:06.789+01:00,7,,60.00,65535,6000,sensor fault"},
        {2500, 65535, "2026-03-01T14:05:06.789+01:00,7,25.00,,2500,65535,sensor fault"},
    };
    for (const auto& c : cases) {
        const tq::protocol::ReadingRecord r{at, 7, c.t, c.h};
        EXPECT_EQ(tq::protocol::CsvLine(r), QString::fromLatin1(c.line));
    }
    EXPECT_EQ(tq::protocol::CsvHeader(),
              "time,address,temperature,humidity,raw_temperature,raw_humidity,state");
}

}  // namespace
