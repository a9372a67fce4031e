// SPDX-License-Identifier: GPL-3.0-or-later
//
// tq2296e-cli monitor against a peer whose protocol code we did not write:
// the sensors of a bus served by pymodbus (tests/cli/pymodbus_sensor.py, one
// process a line, each serving several unit ids from datastores of their
// own), with Debian's mosquitto. Every output must hold what pymodbus's log
// says it was sent and answered, reading for reading, a silent address
// among them reported as down. The simulator's table in monitor_test.cpp
// shares our assumptions; this one does not.
#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/support/event_loop.h"
#include "tests/support/monitor_site.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/pymodbus_peer.h"

namespace tq::test {
namespace {

struct PeerSensor
{
    const char* name;
    int line;  // index into the case's lines
    int address;
    bool silent = false;  // nobody answers there
};

struct PeerSite
{
    const char* name;
    std::vector<QStringList> lines;  // pymodbus_sensor.py's options, one process a line
    std::vector<PeerSensor> sensors;
    int retries = 0;
    int slowMs = 0;  // the peer's delay: no reply is timed shorter
};

// The line's timeout where the peer takes its time: ten times its delay.
// With the default 500 ms, Python held up on a loaded machine answered a
// 150 ms reply after the timeout (the peer stopped for 0.8 s did so in two
// runs of four), and its log then says "reply" where the monitor rightly
// says "no_reply".
int TimeoutMsFor(const PeerSite& c)
{
    return c.slowMs > 0 ? 10 * c.slowMs : 0;
}

void PrintTo(const PeerSite& c, std::ostream* os)
{
    *os << c.name;
}

// Readings each sensor has at least before the monitor is stopped: past
// the silences the cases put in.
constexpr int kReadings = 5;

// What pymodbus's log says each address was sent, attempt by attempt, and
// the readings they make with `retries`: a reading ends with an intact
// answer (an exception included: asking again gets the same one) or after
// its last retry (silence or a damaged reply); the stop may cut the last
// one short.
std::map<int, PeerHistory> ReadPeerLog(const QString& log, int retries)
{
    static const QRegularExpression request(QStringLiteral("^request ([0-9A-F]{2}) 03$"));
    static const QRegularExpression ignored(QStringLiteral("^ignored ([0-9A-F]{2}) 03$"));
    static const QRegularExpression words(QStringLiteral(
        "^reply   [0-9A-F]{2} 03 04 ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) "));
    static const QRegularExpression exception(QStringLiteral("^reply   [0-9A-F]{2} 83 "));
    std::map<int, PeerHistory> out;
    std::map<int, int> failed;  // attempts of the reading in progress that failed
    const auto took = [&](int address, const QString& state) {
        PeerHistory& h = out[address];
        h.tries << state;
        if (state == QLatin1String("no_reply") || state == QLatin1String("crc")) {
            if (++failed[address] < retries + 1) {
                return;
            }
        }
        failed[address] = 0;
        h.states << state;
    };
    int pending = -1;
    for (const QString& l : log.split(QLatin1Char('\n'))) {
        if (const auto m = request.match(l); m.hasMatch()) {
            pending = m.captured(1).toInt(nullptr, 16);
        } else if (const auto i = ignored.match(l); i.hasMatch()) {
            took(i.captured(1).toInt(nullptr, 16), QStringLiteral("no_reply"));
        } else if (pending < 0) {
            continue;
        } else if (const auto w = words.match(l); w.hasMatch()) {
            const int t = (w.captured(1) + w.captured(2)).toInt(nullptr, 16);
            const int h = (w.captured(3) + w.captured(4)).toInt(nullptr, 16);
            out[pending].words.emplace_back(t, h);
            took(pending, t == 0xFFFF || h == 0xFFFF ? QStringLiteral("sensor fault")
                                                     : QStringLiteral("ok"));
            pending = -1;
        } else if (l.startsWith(QLatin1String("damaged "))) {
            took(pending, QStringLiteral("crc"));
            pending = -1;
        } else if (exception.match(l).hasMatch()) {
            took(pending, QStringLiteral("exception"));
            pending = -1;
        } else if (l.startsWith(QLatin1String("dropped ")) ||
                   l.startsWith(QLatin1String("silent "))) {
            took(pending, QStringLiteral("no_reply"));
            pending = -1;
        }
    }
    // A reading the stop cut short is a reading all the same.
    for (auto& [address, h] : out) {
        if (failed[address] > 0) {
            h.states << h.tries.back();
        }
    }
    return out;
}

class MonitorAgainstPymodbus : public MonitorSiteTest,
                               public ::testing::WithParamInterface<PeerSite>
{
};

TEST_P(MonitorAgainstPymodbus, EveryOutputMatchesThePeerReadingForReading)
{
    if (!PymodbusThere()) {
        GTEST_SKIP() << "Debian's python3-pymodbus is not installed (make test installs it)";
    }
    const PeerSite& c = GetParam();
    std::vector<std::unique_ptr<PymodbusPeer>> peers;
    QString conf = Outputs() + QStringLiteral("interval = 100ms\n");
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        peers.push_back(std::make_unique<PymodbusPeer>());
        QString error;
        ASSERT_TRUE(peers.back()->Start(c.lines[i], &error)) << error.toStdString();
        conf += QStringLiteral("\n[line l%1]\nport = %2\nretries = %3\n")
                    .arg(i)
                    .arg(peers.back()->Link())
                    .arg(c.retries);
        if (TimeoutMsFor(c) > 0) {
            conf += QStringLiteral("timeout = %1ms\n").arg(TimeoutMsFor(c));
        }
    }
    for (const PeerSensor& s : c.sensors) {
        conf += QStringLiteral("\n[sensor %1]\nline = l%2\naddress = %3\nlabel.peer = pymodbus\n")
                    .arg(QLatin1String(s.name))
                    .arg(s.line)
                    .arg(s.address);
    }
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker_.Port(), {"tq2296e/#"}));
    monitor_.Start(conf);
    for (const PeerSensor& s : c.sensors) {
        ASSERT_TRUE(
            sub.WaitForPrefix(QStringLiteral("0 tq2296e/%1/state ").arg(s.name), kReadings, 120000))
            << s.name << "\n"
            << monitor_.Err().toStdString();
    }
    // While it runs, the textfile has a silent address down, asked all the
    // same.
    QString running;
    EXPECT_TRUE(SpinUntil(
        [&] {
            running = ReadText(Path("site.prom"));
            for (const PeerSensor& s : c.sensors) {
                if (s.silent &&
                    (Sample(running, "tq2296e_up", QLatin1String(s.name)) != "0" ||
                     Sample(running, "tq2296e_requests_total", QLatin1String(s.name)).toInt() <
                         kReadings)) {
                    return false;
                }
            }
            return true;
        },
        20000))
        << running.toStdString();
    ASSERT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    ASSERT_TRUE(sub.WaitForLine(QStringLiteral("0 tq2296e/availability offline")));
    sub.Stop();

    std::vector<std::map<int, PeerHistory>> seen;
    for (auto& p : peers) {
        ASSERT_TRUE(p->WaitForSettled()) << p->Log().toStdString();
        seen.push_back(ReadPeerLog(p->Log(), c.retries));
    }
    const MonitorOutputs out{ReadText(Path("site.prom")), sub.Lines(), Path("csv"), monitor_.Err()};
    bool aSilentOne = false;
    for (const PeerSensor& s : c.sensors) {
        const PeerHistory& h = seen[static_cast<std::size_t>(s.line)][s.address];
        ASSERT_GE(h.states.size(), kReadings) << s.name;
        if (s.silent) {
            EXPECT_EQ(h.states, QStringList(h.states.size(), "no_reply")) << s.name;
            aSilentOne = true;
        }
        ExpectReadingForReading(out, QLatin1String(s.name),
                                peers[static_cast<std::size_t>(s.line)]->Link(), s.address, h);
    }
    EXPECT_TRUE(aSilentOne) << "each case has an address nobody answers";
    // The response time is the peer's: from the request to its reply.
    static const QRegularExpression timed(QStringLiteral("\"response_ms\":(\\d+)\\}$"));
    for (const QString& l : out.mqtt) {
        if (const auto m = timed.match(l); m.hasMatch()) {
            EXPECT_GE(m.captured(1).toInt(), c.slowMs) << l.toStdString();
        }
    }
    EXPECT_TRUE(out.mqtt.contains("0 tq2296e/availability online"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorAgainstPymodbus,
    ::testing::Values(
        // One pymodbus server with two unit ids; the readings change at
        // every request, so that each output shows a lost or repeated one.
        PeerSite{"TwoUnitsOfOneServerAndASilentAddress",
                 {{"--address", "1", "--temperature", "2150", "--humidity", "4520", "--address",
                   "2", "--temperature", "2310", "--humidity", "5105", "--drift", "3"}},
                 {{"hall", 0, 1}, {"lab", 0, 2}, {"ghost", 0, 9, true}}},
        PeerSite{"BelowZeroAndAFaultyElement",
                 {{"--address", "4", "--temperature", "65336", "--humidity", "3000", "--address",
                   "5", "--temperature", "2000", "--humidity", "65535", "--drift", "1"}},
                 {{"cold", 0, 4}, {"broken", 0, 5}, {"ghost", 0, 6, true}}},
        PeerSite{"SilentForTwoReadingsAndBack",
                 {{"--address", "1", "--address", "2", "--silent-at", "2:2-3", "--drift", "5"}},
                 {{"one", 0, 1}, {"two", 0, 2}, {"ghost", 0, 3, true}}},
        // One pymodbus process a line, the same address on both.
        PeerSite{"OneServerPerLine",
                 {{"--address", "1", "--drift", "2"},
                  {"--address", "1", "--temperature", "1800", "--address", "2", "--drift", "4"}},
                 {{"east", 0, 1}, {"west", 1, 1}, {"north", 1, 2}, {"ghost", 1, 9, true}}},
        // The request carried out, its reply lost: the retry's answer is
        // the reading, both attempts counted.
        PeerSite{"ALostReplyAskedAgain",
                 {{"--address", "1", "--address", "2", "--drop-reply", "3", "--drift", "1"}},
                 {{"one", 0, 1}, {"two", 0, 2}, {"ghost", 0, 7, true}},
                 1},
        // pymodbus's own exception for registers its datastore lacks: a
        // whole answer, not asked again.
        PeerSite{"ExceptionsFromTheDatastoreNotAskedAgain",
                 {{"--address", "1", "--address", "2", "--no-readings"}},
                 {{"one", 0, 1}, {"two", 0, 2}, {"ghost", 0, 3, true}},
                 1},
        // Every reply with a wrong CRC: asked again, each attempt counted.
        PeerSite{"DamagedRepliesAskedAgain",
                 {{"--address", "1", "--address", "2", "--bad-crc"}},
                 {{"one", 0, 1}, {"two", 0, 2}, {"ghost", 0, 3, true}},
                 1},
        // Python taking its time, within the timeout.
        PeerSite{"SlowRepliesWithinTheTimeout",
                 {{"--address", "1", "--address", "2", "--delay", "150", "--drift", "9"}},
                 {{"one", 0, 1}, {"two", 0, 2}, {"ghost", 0, 3, true}},
                 0,
                 150}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tq::test
