// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/monitor_site.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace tq::test {

QString CliProgram()
{
    return QStringLiteral(TQ2296E_CLI_PROGRAM);
}

void WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    const QByteArray bytes = text.toUtf8();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString Sample(const QString& prom, const QString& metric, const QString& name,
               const QString& reason)
{
    for (const QString& l : prom.split(QLatin1Char('\n'))) {
        if (l.startsWith(metric + QLatin1Char('{')) &&
            l.contains(QStringLiteral("name=\"%1\"").arg(name)) &&
            (reason.isEmpty() || l.contains(QStringLiteral("reason=\"%1\"").arg(reason)))) {
            return l.section(QLatin1Char(' '), -1);
        }
    }
    return {};
}

MonitorProcess::~MonitorProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

void MonitorProcess::Start(const QString& text)
{
    WriteText(conf_, text);
    process_.setProgram(CliProgram());
    process_.setArguments({QStringLiteral("monitor"), QStringLiteral("--config"), conf_});
    process_.start();
    process_.waitForStarted();
    ASSERT_EQ(process_.state(), QProcess::Running) << process_.errorString().toStdString();
}

void MonitorProcess::Signal(int signal)
{
    // Never kill(0, ...): that would be the test's own process group.
    if (process_.processId() > 0) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
    }
}

int MonitorProcess::Stop()
{
    Signal(SIGTERM);
    const bool ended = process_.waitForFinished(60000);
    err_ += QString::fromUtf8(process_.readAllStandardError());
    if (!ended) {
        process_.kill();
        process_.waitForFinished();
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void MonitorProcess::Kill()
{
    process_.kill();
    process_.waitForFinished();
    err_ += QString::fromUtf8(process_.readAllStandardError());
}

QString MonitorProcess::Err()
{
    err_ += QString::fromUtf8(process_.readAllStandardError());
    return err_;
}

void MonitorSiteTest::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(broker_.Start()) << broker_.Error().toStdString();
}

QString MonitorSiteTest::Outputs() const
{
    return QStringLiteral("[monitor]\nprometheus = %1\ncsv-dir = %2\nmqtt = %3\n")
        .arg(Path("site.prom"), Path("csv"), broker_.Url());
}

namespace {

// A register word as the outputs give it: hundredths, signed; none for a
// faulty element's word.
QString Hundredths(int word)
{
    if (word == 0xFFFF) {
        return {};
    }
    return QString::number(static_cast<qint16>(word) / 100.0, 'f', 2);
}

bool Up(const QString& state)
{
    return state == QLatin1String("ok") || state == QLatin1String("sensor fault");
}

}  // namespace

void ExpectReadingForReading(const MonitorOutputs& out, const QString& name, const QString& port,
                             int address, const PeerHistory& h)
{
    SCOPED_TRACE(name.toStdString());
    // Prometheus: every request counted, the failures by reason.
    EXPECT_EQ(Sample(out.prom, "tq2296e_requests_total", name), QString::number(h.tries.size()));
    for (const char* reason : {"no_reply", "crc", "short", "exception", "fault"}) {
        EXPECT_EQ(Sample(out.prom, "tq2296e_failures_total", name, QLatin1String(reason)),
                  QString::number(h.tries.count(QLatin1String(reason))))
            << reason;
    }
    // Stopped: every sensor down, no readings left to be served.
    EXPECT_EQ(Sample(out.prom, "tq2296e_up", name), "0");
    EXPECT_EQ(Sample(out.prom, "tq2296e_temperature_celsius", name), "");
    EXPECT_EQ(Sample(out.prom, "tq2296e_humidity_percent", name), "");

    // MQTT: one state message per reading, in order, with its registers
    // and their values; the availability at the first reading, at each
    // change and at the end.
    QStringList states;
    std::vector<std::pair<int, int>> words;
    static const QRegularExpression state(QStringLiteral(
        "\"address\":(\\d+),\"temperature\":([-\\d.]+|null),\"humidity\":([-\\d.]+|null),"
        "\"raw\":(?:\\[(\\d+),(\\d+)\\]|null),\"state\":\"([\\w ]+)\""));
    QStringList availability;
    for (const QString& l : out.mqtt) {
        if (l.startsWith(QStringLiteral("0 tq2296e/%1/state ").arg(name))) {
            const auto m = state.match(l);
            ASSERT_TRUE(m.hasMatch()) << l.toStdString();
            EXPECT_EQ(m.captured(1), QString::number(address)) << l.toStdString();
            states << m.captured(6);
            if (!m.captured(4).isEmpty()) {
                const int t = m.captured(4).toInt();
                const int hu = m.captured(5).toInt();
                words.emplace_back(t, hu);
                const QString wantT = Hundredths(t);
                const QString wantH = Hundredths(hu);
                EXPECT_EQ(m.captured(2), wantT.isEmpty() ? QStringLiteral("null") : wantT)
                    << l.toStdString();
                EXPECT_EQ(m.captured(3), wantH.isEmpty() ? QStringLiteral("null") : wantH)
                    << l.toStdString();
            }
        } else if (l.startsWith(QStringLiteral("0 tq2296e/%1/availability ").arg(name))) {
            availability << l.section(QLatin1Char(' '), -1);
        }
    }
    EXPECT_EQ(states, h.states);
    EXPECT_EQ(words, h.words);
    // Offline before the first reading, then at the first reading and each
    // change, offline at the end. A value set while the monitor is not yet
    // connected is replaced by the next (the broker keeps only the last),
    // so what shows is the changes with repeats merged, the one from before
    // the first reading perhaps not.
    const auto merged = [](const QStringList& values) {
        QStringList m;
        for (const QString& v : values) {
            if (m.isEmpty() || m.back() != v) {
                m << v;
            }
        }
        return m;
    };
    QStringList changes{QStringLiteral("offline")};
    int downs = 0;
    int ups = 0;
    for (qsizetype i = 0; i < h.states.size(); ++i) {
        const bool up = Up(h.states[i]);
        if (i == 0 || up != Up(h.states[i - 1])) {
            changes << (up ? QStringLiteral("online") : QStringLiteral("offline"));
            downs += up ? 0 : 1;
            ups += up && i > 0 ? 1 : 0;
        }
    }
    changes << QStringLiteral("offline");
    const QStringList shown = merged(availability);
    changes = merged(changes);
    if (shown.size() == changes.size() - 1 && changes.size() > 1 &&
        changes[1] == QLatin1String("online")) {
        changes.removeFirst();
    }
    EXPECT_EQ(shown, changes);

    // CSV: one line per reply that held the registers, as the peer sent them.
    std::vector<std::pair<int, int>> csv;
    QStringList csvStates;
    const QStringList files =
        QDir(out.csvDir).entryList({name + QStringLiteral("-*.csv")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        const QStringList lines = ReadText(out.csvDir + QLatin1Char('/') + f)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << f.toStdString();
        EXPECT_EQ(lines.front(),
                  "time,address,temperature,humidity,raw_temperature,raw_humidity,state");
        for (const QString& l : lines.mid(1)) {
            const QStringList cols = l.split(QLatin1Char(','));
            ASSERT_EQ(cols.size(), 7) << l.toStdString();
            EXPECT_EQ(cols[1], QString::number(address));
            const int t = cols[4].toInt();
            const int hu = cols[5].toInt();
            EXPECT_EQ(cols[2], Hundredths(t)) << l.toStdString();
            EXPECT_EQ(cols[3], Hundredths(hu)) << l.toStdString();
            csv.emplace_back(t, hu);
            csvStates << cols[6];
        }
    }
    EXPECT_EQ(csv, h.words);
    QStringList replied;
    for (const QString& s : h.states) {
        if (Up(s)) {
            replied << s;
        }
    }
    EXPECT_EQ(csvStates, replied);

    // The log: one line at each change, none for a reading that changes
    // nothing.
    const QString who =
        QStringLiteral("sensor %1 (address %2 on %3) is ").arg(name).arg(address).arg(port);
    EXPECT_EQ(out.err.count(who + QStringLiteral("down: ")), downs) << out.err.toStdString();
    EXPECT_EQ(out.err.count(who + QStringLiteral("up again")), ups) << out.err.toStdString();
}

}  // namespace tq::test
