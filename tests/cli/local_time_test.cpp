// SPDX-License-Identifier: GPL-3.0-or-later
// The local time of the monitor's outputs, the traffic table's rows and the
// readings' CSV, whose offset from UTC each thread looks up once a minute:
// across a zone's changes it must write the times a conversion per reading
// writes, and a zone changed under it must be followed within a minute.
#include <cstdlib>
#include <ctime>
#include <ostream>

#include <QSet>

#include <gtest/gtest.h>

#include "cli/site_outputs.h"
#include "protocol/reading_record.h"

namespace {

using tq::cli::LocalOf;

// Runs with TZ set to a zone, and puts back what was there.
class ZoneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hadTz_ = qEnvironmentVariableIsSet("TZ");
        oldTz_ = qgetenv("TZ");
    }
    void TearDown() override
    {
        if (hadTz_) {
            qputenv("TZ", oldTz_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone)
    {
        qputenv("TZ", QByteArray(":") + zone);
        tzset();
    }

private:
    bool hadTz_ = false;
    QByteArray oldTz_;
};

struct ZoneChange
{
    const char* name;
    const char* zone;
    const char* utc;  // the instant of a change of offset (or any, for a zone without)
};

std::ostream& operator<<(std::ostream& os, const ZoneChange& c)
{
    return os << c.name;
}

class MonitorLocalTime : public ZoneFixture, public ::testing::WithParamInterface<ZoneChange>
{
};

// Readings four a second from five minutes before the change to five after,
// as a line's thread takes them.
TEST_P(MonitorLocalTime, EveryReadingAroundAChangeHasTheOffsetThenInForce)
{
    UseZone(GetParam().zone);
    const QDateTime change =
        QDateTime::fromString(QString::fromLatin1(GetParam().utc), Qt::ISODate);
    ASSERT_TRUE(change.isValid());
    QSet<int> offsets;
    for (qint64 ms = -300000; ms < 300000; ms += 250) {
        const QDateTime utc = change.addMSecs(ms + 7);  // off the whole seconds
        const QDateTime expected = utc.toLocalTime();
        const QDateTime got = LocalOf(utc);
        ASSERT_EQ(tq::protocol::RecordTime(got), tq::protocol::RecordTime(expected))
            << "at " << utc.toString(Qt::ISODateWithMs).toStdString();
        ASSERT_EQ(got.date(), expected.date());
        ASSERT_EQ(got.toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
        offsets.insert(got.offsetFromUtc());
    }
    EXPECT_EQ(offsets.size(), QString::fromLatin1(GetParam().name).contains("no change") ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, MonitorLocalTime,
    ::testing::Values(
        ZoneChange{"Berlin summer time begins", "Europe/Berlin", "2026-03-29T01:00:00Z"},
        ZoneChange{"Berlin summer time ends", "Europe/Berlin", "2026-10-25T01:00:00Z"},
        ZoneChange{"St Johns half hour offset", "America/St_Johns", "2026-03-08T05:30:00Z"},
        ZoneChange{"Lord Howe half hour change", "Australia/Lord_Howe", "2026-04-04T15:00:00Z"},
        ZoneChange{"Kathmandu no change", "Asia/Kathmandu", "2026-06-01T12:00:00Z"},
        ZoneChange{"UTC no change", "UTC", "2026-06-02T12:00:00Z"}),
    [](const ::testing::TestParamInfo<ZoneChange>& one) {
        std::string n = one.param.name;
        for (char& c : n) {
            if (c == ' ') {
                c = '_';
            }
        }
        return n;
    });

using MonitorLocalZone = ZoneFixture;

// An admin setting another zone while the monitor runs.
TEST_F(MonitorLocalZone, AZoneChangedIsFollowedWithinAMinute)
{
    const QDateTime t =
        QDateTime::fromString(QStringLiteral("2026-07-01T08:00:30.500Z"), Qt::ISODate);
    UseZone("Europe/Berlin");
    EXPECT_EQ(LocalOf(t).offsetFromUtc(), 2 * 3600);
    UseZone("Asia/Kathmandu");
    EXPECT_EQ(LocalOf(t.addSecs(60)).offsetFromUtc(), 5 * 3600 + 45 * 60);
    EXPECT_EQ(tq::protocol::RecordTime(LocalOf(t.addSecs(61))),
              QStringLiteral("2026-07-01T13:46:31.500+05:45"));
}

}  // namespace
