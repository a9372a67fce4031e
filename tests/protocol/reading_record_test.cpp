// SPDX-License-Identifier: GPL-3.0-or-later
// The recording's lines, shared by the command line and the history window.
#include <gtest/gtest.h>

#include "protocol/reading_record.h"

namespace {

TEST(ReadingRecord, CsvLines)
{
    // A fixed instant with a +3600 s offset makes the ISO text carry "+01:00" and the milliseconds
    // whatever the machine's own zone is.
    const QDateTime at(QDate(2026, 3, 1), QTime(14, 5, 6, 789), Qt::OffsetFromUTC, 3600);
    // Each case gives the raw temperature and humidity words, plus the expected line for a reading
    // from address 7.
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
    // 65336 is 65536 − 200 and prints as -2.00. A word of 65535 leaves its scaled column empty and
    // marks the whole row "sensor fault", while the raw column still shows 65535.
    for (const auto& c : cases) {
        const tq::protocol::ReadingRecord r{at, 7, c.t, c.h};
        EXPECT_EQ(tq::protocol::CsvLine(r), QString::fromLatin1(c.line));
    }
    // The header's column order must match the order of fields in every CsvLine.
    EXPECT_EQ(tq::protocol::CsvHeader(),
              "time,address,temperature,humidity,raw_temperature,raw_humidity,state");
}

}  // namespace
