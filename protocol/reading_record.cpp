// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/reading_record.h"

#include "protocol/reply.h"

namespace tq::protocol {

namespace {

QString Value(std::uint16_t word)
{
    return KindOf(word) == WordKind::Fault ? QString() : QString::number(ReadingOf(word), 'f', 2);
}

}  // namespace

bool HasFault(const ReadingRecord& record)
{
    return KindOf(record.rawTemperature) == WordKind::Fault ||
           KindOf(record.rawHumidity) == WordKind::Fault;
}

QString RecordTime(const QDateTime& time)
{
    // Written by hand: Qt gives a local time no offset, and UTC a "Z" where a
    // column of times reads better with "+00:00" like every other offset.
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvHeader()
{
    return QStringLiteral("time,address,temperature,humidity,raw_temperature,raw_humidity,state");
}

QString CsvLine(const ReadingRecord& record)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
        .arg(RecordTime(record.time))
        .arg(record.address)
        .arg(Value(record.rawTemperature), Value(record.rawHumidity))
        .arg(record.rawTemperature)
        .arg(record.rawHumidity)
        .arg(HasFault(record) ? QStringLiteral("sensor fault") : QStringLiteral("ok"));
}

}  // namespace tq::protocol
