// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include <QDateTime>
#include <QString>

namespace tq::protocol {

// One measurement as it is recorded: when, from which address, and the two
// register words as they came. Shared by the command line and the history
// window's recording, so that both write the same columns.
struct ReadingRecord
{
    QDateTime time;  // local time with its offset from UTC
    int address = 0;
    std::uint16_t rawTemperature = 0;
    std::uint16_t rawHumidity = 0;
};

// Either sensing element reports the fault word.
bool HasFault(const ReadingRecord& record);

// The time as ISO 8601 with milliseconds and the offset from UTC.
QString RecordTime(const QDateTime& time);

// The header line of the recording, without a line end.
QString CsvHeader();
// One record as a line of the recording, without a line end: time, address,
// temperature and humidity with two decimals (empty for a faulty element),
// the raw words as decimal integers, and the state ("ok" or "sensor fault").
QString CsvLine(const ReadingRecord& record);

}  // namespace tq::protocol
