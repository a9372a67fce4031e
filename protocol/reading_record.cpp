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
    // Qt writes no offset for a local-time QDateTime; a fixed offset it does.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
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
