// SPDX-License-Identifier: GPL-3.0-or-later
//
// tq2296e-cli monitor as a site runs it: its file, the simulator playing the
// sensors of a line, and Debian's mosquitto broker, all on loopback and
// pseudo-terminals. What the outputs hold is checked against the
// simulator's own log, reading for reading.
#include <csignal>
#include <cstdio>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/cli/cli_process.h"
#include "tests/support/event_loop.h"
#include "tests/support/monitor_site.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/tcp_relay.h"

namespace tq::test {
namespace {

// ---------------------------------------------------------------- bad files

struct BadFile
{
    const char* name;
    const char* text;  // %PORT% is the simulator's line
    int line;
    const char* key;  // nullptr: a fault of the line itself, with no key
    const char* reason;
};

std::ostream& operator<<(std::ostream& os, const BadFile& c)
{
    return os << c.name;
}

class MonitorBadFile : public ::testing::TestWithParam<BadFile>
{
public:
    static void SetUpTestSuite()
    {
        line_ = new SimLine;
        ASSERT_TRUE(line_->Start()) << line_->sim.Error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete line_;
        line_ = nullptr;
    }

protected:
    static SimLine* line_;
};

SimLine* MonitorBadFile::line_ = nullptr;

TEST_P(MonitorBadFile, OneMessageWithFileLineAndKeyExit2NothingSent)
{
    const BadFile& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.conf"));
    WriteText(path, QString::fromUtf8(c.text).replace(QStringLiteral("%PORT%"), line_->Link()));
    const CliResult r = RunCli({"monitor", "--config", path});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    const QString where = c.key ? QStringLiteral("tq2296e-cli: %1:%2: key '%3': ")
                                      .arg(path)
                                      .arg(c.line)
                                      .arg(QLatin1String(c.key))
                                : QStringLiteral("tq2296e-cli: %1:%2: ").arg(path).arg(c.line);
    EXPECT_TRUE(r.err.startsWith(where))
        << r.err.toStdString() << " wanted " << where.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.reason))) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    // A good request after: once its reply is logged, anything the monitor
    // sent would have been logged before it.
    const int before = line_->sim.LogCount("request ");
    ASSERT_EQ(RunCli({"read", "--port", line_->Link()}).exitCode, 0);
    ASSERT_TRUE(line_->sim.WaitForLog("reply ", before + 1));
    EXPECT_EQ(line_->sim.LogCount("request "), before + 1) << line_->sim.Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorBadFile,
    ::testing::Values(
        BadFile{"UnknownKey", "[line a]\nport = %PORT%\nspeed = 9600\n[sensor s]\naddress = 1\n", 3,
                "speed", "unknown key in [line a]"},
        BadFile{"UnknownMonitorKey",
                "[monitor]\nprometheus = /tmp/tq2296e-absent.prom\nmqtt-pasword = x\n", 3,
                "mqtt-pasword", "unknown key in [monitor]"},
        BadFile{"DuplicateAddressOnALine",
                "[line a]\nport = %PORT%\n\n[sensor one]\naddress = 4\n\n[sensor two]\n"
                "address = 4\n",
                8, "address", "4 is already sensor one's on line a"},
        BadFile{"MissingPort", "# a site\n[line a]\nbaud = 9600\n[sensor s]\naddress = 1\n", 2,
                "port", "missing in [line a]"},
        BadFile{"BadDuration", "[line a]\nport = %PORT%\ntimeout = 500\n[sensor s]\naddress = 1\n",
                3, "timeout", "'500' is not a duration"},
        BadFile{"BadInterval",
                "[monitor]\ninterval = 25h\n[line a]\nport = %PORT%\n[sensor s]\naddress = 1\n", 2,
                "interval", "'25h' is not a duration"},
        BadFile{"AddressOutOfRange", "[line a]\nport = %PORT%\n[sensor s]\naddress = 250\n", 4,
                "address", "'250' is not an address 1 ... 249"},
        BadFile{"MissingAddress", "[line a]\nport = %PORT%\n[sensor s]\nlabel.room = hall\n", 3,
                "address", "missing in [sensor s]"},
        BadFile{"UnknownLine",
                "[line a]\nport = %PORT%\n[line b]\nport = /dev/null\n[sensor s]\nline = c\n"
                "address = 1\n",
                6, "line", "there is no [line c]"},
        BadFile{"KeyGivenTwice", "[line a]\nport = %PORT%\nbaud = 9600\nbaud = 19200\n", 4, "baud",
                "given twice (first on line 3)"},
        BadFile{"SectionTwice", "[line a]\nport = %PORT%\n[sensor s]\naddress = 1\n[sensor s]\n", 5,
                nullptr, "section [sensor s] is there twice"},
        BadFile{"BadLabelName",
                "[line a]\nport = %PORT%\n[sensor s]\naddress = 1\nlabel.port = x\n", 5,
                "label.port", "is not a label name"},
        BadFile{"PasswordInTheAddress",
                "[monitor]\nmqtt = mqtt://u:secret@localhost\n[line a]\nport = %PORT%\n", 2, "mqtt",
                "the password does not belong in the address"},
        BadFile{"NotKeyValue", "[line a]\nport %PORT%\n", 2, nullptr, "is not 'key = value'"},
        BadFile{"NoSensor", "[line a]\nport = %PORT%\n", 2, nullptr, "no [sensor NAME] to watch"},
        // The textfile is replaced by a rename: never over a device or a
        // folder; the CSV files go into a folder.
        BadFile{"PrometheusADevice",
                "[monitor]\nprometheus = /dev/zero\n[line a]\nport = %PORT%\n[sensor s]\n"
                "address = 1\n",
                2, "prometheus", "/dev/zero is not a regular file"},
        BadFile{"PrometheusAFolder",
                "[monitor]\nprometheus = /\n[line a]\nport = %PORT%\n[sensor s]\naddress = 1\n", 2,
                "prometheus", "/ is a folder, not a file"},
        BadFile{"PrometheusInADevice",
                "[line a]\nport = %PORT%\n[monitor]\nprometheus = /dev/zero/site.prom\n"
                "[sensor s]\naddress = 1\n",
                4, "prometheus", "/dev/zero is not a folder"},
        BadFile{"CsvDirADevice",
                "[monitor]\ncsv-dir = /dev/zero\n[line a]\nport = %PORT%\n[sensor s]\n"
                "address = 1\n",
                2, "csv-dir", "/dev/zero is not a folder"},
        BadFile{"BadSensorName", "[line a]\nport = %PORT%\n[sensor a/b]\naddress = 1\n", 3, nullptr,
                "'a/b' is not a name"},
        BadFile{"SensorNameWithASpace",
                "[line a]\nport = %PORT%\n[sensor server room]\naddress = 1\n", 3, nullptr,
                "'server room' is not a name"},
        // The file's values pass the command line's checks: a timeout
        // shorter than the request on the line, also the default one at a
        // slow rate (named at the rate).
        BadFile{"TimeoutShorterThanTheLine",
                "[line a]\nport = %PORT%\ntimeout = 2ms\n[sensor s]\naddress = 1\n", 3, "timeout",
                "2 ms is shorter than a request takes on the line at 9600 baud; give at least 9ms"},
        BadFile{"DefaultTimeoutTooShortForTheBaud",
                "[line a]\nport = %PORT%\nbaud = 110\n[sensor s]\naddress = 1\n", 3, "baud",
                "500 ms is shorter than a request takes on the line at 110 baud; give at least "
                "728ms"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MonitorFile, UnreadableFileIsNamedExit2)
{
    QTemporaryDir dir;
    for (const QString& path : {dir.filePath(QStringLiteral("absent.conf")), dir.path()}) {
        const CliResult r = RunCli({"monitor", "--config", path});
        EXPECT_EQ(r.exitCode, 2) << path.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tq2296e-cli: %1:").arg(path)) &&
                    r.err.contains(QLatin1String("cannot read the file")) && r.err.count('\n') == 1)
            << r.err.toStdString();
    }
}

// ------------------------------------------------------------ a site's run

// What the simulator did for one address, in order: "ok", "sensor fault",
// "no_reply" per request (a reading: the monitor is run without retries),
// with the registers of each reply.
std::map<int, PeerHistory> ReadSimLog(const QString& log, const std::map<int, bool>& faulty)
{
    std::map<int, PeerHistory> out;
    const auto took = [&out](int address, const QString& state) {
        out[address].tries << state;
        out[address].states << state;
    };
    static const QRegularExpression request(QStringLiteral("request ([0-9A-F]{2}) 03 "));
    static const QRegularExpression ignored(
        QStringLiteral("ignored, not for this sensor: ([0-9A-F]{2}) 03 "));
    static const QRegularExpression reply(
        QStringLiteral("reply   [0-9A-F]{2} 03 04 ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) "
                       "([0-9A-F]{2})"));
    int pending = -1;
    for (const QString& l : log.split('\n')) {
        const auto asked = request.match(l);
        const auto passed = ignored.match(l);
        const auto m = reply.match(l);
        if (asked.hasMatch()) {
            pending = asked.captured(1).toInt(nullptr, 16);
        } else if (passed.hasMatch()) {
            took(passed.captured(1).toInt(nullptr, 16), QStringLiteral("no_reply"));
        } else if (m.hasMatch() && pending >= 0) {
            const int t = (m.captured(1) + m.captured(2)).toInt(nullptr, 16);
            const int h = (m.captured(3) + m.captured(4)).toInt(nullptr, 16);
            const auto it = faulty.find(pending);
            took(pending, it != faulty.end() && it->second ? QStringLiteral("sensor fault")
                                                           : QStringLiteral("ok"));
            out[pending].words.emplace_back(t, h);
            pending = -1;
        } else if (l.contains(QLatin1String("no reply")) && pending >= 0) {
            took(pending, QStringLiteral("no_reply"));
            pending = -1;
        }
    }
    return out;
}

class MonitorSite : public MonitorSiteTest
{
};

// Three sensors of one line and one that is not there: one silent from the
// start, one silent for four of its requests and back, one whose
// temperature element is faulty. Every output holds what the simulator did,
// reading for reading.
TEST_F(MonitorSite, EveryOutputMatchesTheSimulatorReadingForReading)
{
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "1", "--address", "2", "--address", "3", "--silent-at",
                            "2:4-7", "--fault-at", "3"}))
        << line.sim.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker_.Port(), {"tq2296e/#", "homeassistant/#"}));
    monitor_.Start(Outputs() + QStringLiteral("interval = 100ms\n\n[line bus]\nport = %1\n"
                                              "timeout = 100ms\nretries = 0\n\n"
                                              "[sensor office]\naddress = 1\nlabel.room = office\n"
                                              "label.floor = 2\n\n"
                                              "[sensor lab]\naddress = 2\n\n"
                                              "[sensor store]\naddress = 3\n\n"
                                              "[sensor ghost]\naddress = 9\n")
                                   .arg(line.Link()));
    // The lab sensor through its silence and back for a few readings.
    ASSERT_TRUE(line.sim.WaitForLog("request 02 03", 11, 60000)) << line.sim.Log().toStdString();
    // The textfile while it runs: the readings of a sensor that is down are
    // not in it, nor a faulty element's.
    QString running;
    EXPECT_TRUE(SpinUntil(
        [&] {
            running = ReadText(Path("site.prom"));
            return Sample(running, "tq2296e_temperature_celsius", "office") == "25.00" &&
                   Sample(running, "tq2296e_humidity_percent", "lab") == "61.00" &&
                   Sample(running, "tq2296e_sensor_fault", "store") == "1";
        },
        20000))
        << running.toStdString();
    EXPECT_EQ(Sample(running, "tq2296e_temperature_celsius", "store"), "");
    EXPECT_EQ(Sample(running, "tq2296e_temperature_celsius", "ghost"), "");
    EXPECT_TRUE(running.contains(
        QStringLiteral(
            "tq2296e_up{name=\"office\",port=\"%1\",address=\"1\",room=\"office\",floor=\"2\"} 1\n")
            .arg(line.Link())))
        << running.toStdString();
    ASSERT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    ASSERT_TRUE(sub.WaitForLine("0 tq2296e/availability offline"));
    sub.Stop();

    const auto sim = ReadSimLog(line.sim.Log(), {{3, true}});
    const std::map<QString, int> addresses{{"office", 1}, {"lab", 2}, {"store", 3}, {"ghost", 9}};
    ASSERT_EQ(sim.at(2).states.mid(3, 4), QStringList(4, "no_reply"));
    ASSERT_EQ(sim.at(2).states.at(7), "ok");
    ASSERT_TRUE(sim.at(9).words.empty());

    const MonitorOutputs out{ReadText(Path("site.prom")), sub.Lines(), Path("csv"), monitor_.Err()};
    for (const auto& [name, address] : addresses) {
        ExpectReadingForReading(out, name, line.Link(), address, sim.at(address));
    }
    const QStringList& mqtt = out.mqtt;
    // Availability: the lab went down and came up again; at the end all
    // are offline, and so is the monitor.
    QStringList lab;
    for (const QString& l : mqtt) {
        if (l.contains(QLatin1String(" tq2296e/lab/availability "))) {
            lab << l.section(' ', -1);
        }
    }
    const QString labSeen = lab.join(',');
    EXPECT_TRUE(labSeen.contains("online,offline,online,offline")) << labSeen.toStdString();
    EXPECT_TRUE(mqtt.contains("0 tq2296e/availability online"));
    // One lost-and-found line each for the lab, one down line for the ghost.
    EXPECT_EQ(
        monitor_.Err().count("sensor lab (address 2 on " + line.Link() + ") is down: no reply"), 1)
        << monitor_.Err().toStdString();
    EXPECT_EQ(monitor_.Err().count("sensor lab (address 2 on " + line.Link() + ") is up again"), 1);
    EXPECT_EQ(monitor_.Err().count("sensor ghost"), 1);
}

// Home Assistant's discovery: one retained config per value and sensor, the
// exact JSON, kept by the broker for a subscriber that comes later.
TEST_F(MonitorSite, RetainedDiscoveryConfigsForHomeAssistant)
{
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "7"})) << line.sim.Error().toStdString();
    monitor_.Start(Outputs() + QStringLiteral("mqtt-prefix = site/tq\n[line bus]\nport = %1\n"
                                              "[sensor hall]\naddress = 7\ninterval = 200ms\n")
                                   .arg(line.Link()));
    ASSERT_TRUE(line.sim.WaitForLog("reply ", 2));
    MqttSubscriber later;
    ASSERT_TRUE(later.Start(broker_.Port(),
                            {"homeassistant/#", "site/tq/+/availability", "site/tq/availability"}));
    const QString device =
        R"("device":{"identifiers":["tq2296e_site_tq_hall"],"model":"TQ2296E","name":"hall"})";
    const QString availability =
        R"("availability":[{"topic":"site/tq/availability"},{"topic":"site/tq/hall/availability"}],"availability_mode":"all")";
    const QString temperature =
        "1 homeassistant/sensor/tq2296e_site_tq_hall/temperature/config {" + availability + "," +
        device +
        R"(,"device_class":"temperature","name":"Temperature","object_id":"tq2296e_site_tq_hall_temperature","state_class":"measurement","state_topic":"site/tq/hall/state","unique_id":"tq2296e_site_tq_hall_temperature","unit_of_measurement":"°C","value_template":"{{ value_json.temperature }}"})";
    const QString humidity =
        "1 homeassistant/sensor/tq2296e_site_tq_hall/humidity/config {" + availability + "," +
        device +
        R"(,"device_class":"humidity","name":"Humidity","object_id":"tq2296e_site_tq_hall_humidity","state_class":"measurement","state_topic":"site/tq/hall/state","unique_id":"tq2296e_site_tq_hall_humidity","unit_of_measurement":"%","value_template":"{{ value_json.humidity }}"})";
    EXPECT_TRUE(later.WaitForLine(temperature)) << later.Lines().join('\n').toStdString();
    EXPECT_TRUE(later.WaitForLine(humidity));
    EXPECT_TRUE(later.WaitForLine("1 site/tq/hall/availability online"));
    EXPECT_TRUE(later.WaitForLine("1 site/tq/availability online"));
    EXPECT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
}

// A monitor killed outright: the broker gives its last will.
TEST_F(MonitorSite, LastWillAfterSigkill)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker_.Port(), {"tq2296e/availability"}));
    monitor_.Start(
        Outputs() +
        QStringLiteral("[line bus]\nport = %1\n[sensor a]\naddress = 1\n").arg(line.Link()));
    ASSERT_TRUE(sub.WaitForLine("0 tq2296e/availability online"));
    monitor_.Kill();
    EXPECT_TRUE(sub.WaitForLine("0 tq2296e/availability offline"))
        << sub.Lines().join('\n').toStdString();
    MqttSubscriber later;
    ASSERT_TRUE(later.Start(broker_.Port(), {"tq2296e/availability"}));
    EXPECT_TRUE(later.WaitForLine("1 tq2296e/availability offline"));
}

// The broker restarts mid-run (forgetting what it kept): the textfile and
// the CSV go on meanwhile, and once it is back the monitor is there again
// with its discovery and its readings.
TEST_F(MonitorSite, BrokerRestartMidRunStallsNothing)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    monitor_.Start(Outputs() + QStringLiteral("[line bus]\nport = %1\n[sensor a]\naddress = 1\n"
                                              "interval = 100ms\n")
                                   .arg(line.Link()));
    ASSERT_TRUE(line.sim.WaitForLog("reply ", 3));
    broker_.Stop();
    const int before = line.sim.LogCount("reply ");
    const auto csvLines = [&] {
        int n = 0;
        for (const QString& f : QDir(Path("csv")).entryList({"a-*.csv"}, QDir::Files)) {
            n += ReadText(Path("csv") + "/" + f).count('\n') - 1;
        }
        return n;
    };
    // Readings go on and reach the files while the broker is away.
    ASSERT_TRUE(line.sim.WaitForLog("reply ", before + 10, 30000));
    EXPECT_TRUE(SpinUntil([&] { return csvLines() >= before + 10; }, 10000)) << csvLines();
    EXPECT_TRUE(SpinUntil(
        [&] {
            return Sample(ReadText(Path("site.prom")), "tq2296e_requests_total", "a").toInt() >=
                   before + 10;
        },
        10000));
    ASSERT_TRUE(broker_.Start()) << broker_.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker_.Port(), {"tq2296e/#"}));
    EXPECT_TRUE(sub.WaitForPrefix("0 tq2296e/a/state {", 3, 60000));
    // The broker forgot the retained messages; the monitor gave them again.
    MqttSubscriber later;
    ASSERT_TRUE(later.Start(broker_.Port(), {"tq2296e/#", "homeassistant/#"}));
    EXPECT_TRUE(later.WaitForPrefix("1 homeassistant/sensor/tq2296e_a/temperature/config {"))
        << later.Lines().join('\n').toStdString();
    EXPECT_TRUE(later.WaitForLine("1 tq2296e/a/availability online"));
    EXPECT_TRUE(later.WaitForLine("1 tq2296e/availability online"));
    EXPECT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    // Every reading is in the CSV, the broker's absence notwithstanding.
    EXPECT_EQ(csvLines(), line.sim.LogCount("reply "));
    EXPECT_TRUE(monitor_.Err().contains(
        "MQTT connection to 127.0.0.1:" + QString::number(broker_.Port()) + " lost; reconnecting"))
        << monitor_.Err().toStdString();
}

// Two lines are polled at once: while one line waits for a slow sensor,
// the other goes on reading its own.
TEST_F(MonitorSite, TwoLinesArePolledConcurrently)
{
    SimLine slow;
    SimLine quick;
    ASSERT_TRUE(slow.Start({"--delay", "1500"})) << slow.sim.Error().toStdString();
    ASSERT_TRUE(quick.Start({"--address", "2"})) << quick.sim.Error().toStdString();
    monitor_.Start(QStringLiteral("[monitor]\nprometheus = %1\ninterval = 50ms\n"
                                  "[line slow]\nport = %2\ntimeout = 3s\n"
                                  "[line quick]\nport = %3\n"
                                  "[sensor s]\nline = slow\naddress = 1\n"
                                  "[sensor q]\nline = quick\naddress = 2\n")
                       .arg(Path("site.prom"), slow.Link(), quick.Link()));
    ASSERT_TRUE(slow.sim.WaitForLog("reply ", 2, 30000));
    ASSERT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    // Each slow reply takes 1.5 s; one line at a time would leave the quick
    // sensor at most one reading per slow one.
    const int slowReplies = slow.sim.LogCount("reply ");
    EXPECT_GE(quick.sim.LogCount("reply "), 5 * slowReplies) << quick.sim.Log().toStdString();
}

// A pipe put at the textfile's path while the monitor runs is not replaced
// by a file at the next write: the monitor says once that it cannot write
// there and goes on reading.
TEST_F(MonitorSite, APipePutAtThePrometheusPathIsLeftAlone)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    monitor_.Start(QStringLiteral("[monitor]\nprometheus = %1\ninterval = 50ms\n"
                                  "[line bus]\nport = %2\n[sensor one]\naddress = 1\n")
                       .arg(Path("site.prom"), line.Link()));
    ASSERT_TRUE(SpinUntil([&] { return QFileInfo::exists(Path("site.prom")); }, 30000));
    // Put in place in one step, so that no write comes between.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    ASSERT_EQ(::rename(QFile::encodeName(Path("fifo")).constData(),
                       QFile::encodeName(Path("site.prom")).constData()),
              0);
    const int replies = line.sim.LogCount("reply ");
    ASSERT_TRUE(line.sim.WaitForLog("reply ", replies + 3));
    ASSERT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(Path("site.prom")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    EXPECT_EQ(
        monitor_.Err().count(
            QStringLiteral("cannot write %1: %1 is not a regular file").arg(Path("site.prom"))),
        1)
        << monitor_.Err().toStdString();
}

// SIGHUP: a good new file is taken (a sensor added), a bad one is said and
// the running one stays.
TEST_F(MonitorSite, SighupReloads)
{
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "1", "--address", "2"})) << line.sim.Error().toStdString();
    const QString base = QStringLiteral(
                             "[monitor]\nprometheus = %1\ninterval = 100ms\n"
                             "[line bus]\nport = %2\n[sensor one]\naddress = 1\n")
                             .arg(Path("site.prom"), line.Link());
    monitor_.Start(base);
    ASSERT_TRUE(line.sim.WaitForLog("request 01 03", 2));
    WriteText(Path("monitor.conf"), base + "[sensor two]\naddress = 2\n");
    monitor_.Signal(SIGHUP);
    ASSERT_TRUE(line.sim.WaitForLog("request 02 03", 2));
    EXPECT_TRUE(SpinUntil(
        [&] { return Sample(ReadText(Path("site.prom")), "tq2296e_up", "two") == "1"; }, 10000));
    WriteText(Path("monitor.conf"), base + "[sensor two]\naddress = 1\n");
    monitor_.Signal(SIGHUP);
    const int two = line.sim.LogCount("request 02 03");
    ASSERT_TRUE(line.sim.WaitForLog("request 02 03", two + 3));
    ASSERT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    EXPECT_TRUE(
        monitor_.Err().contains("reloaded " + Path("monitor.conf") + ": 2 sensors on 1 line\n"))
        << monitor_.Err().toStdString();
    EXPECT_TRUE(monitor_.Err().contains(
        "not reloaded, the running configuration stays: " + Path("monitor.conf") +
        ":9: key 'address': 1 is already sensor "
        "one's on line bus"))
        << monitor_.Err().toStdString();
}

}  // namespace
}  // namespace tq::test

namespace tq::test {
namespace {

// ------------------------------------------------- watch of several sensors

struct SeveralCase
{
    const char* name;
    QStringList sim;  // the simulator's options
    const char* addresses;
    int rounds;
    int status;  // the last round's worst sensor
};

std::ostream& operator<<(std::ostream& os, const SeveralCase& c)
{
    return os << c.name;
}

class CliWatchSeveral : public ::testing::TestWithParam<SeveralCase>
{
};

TEST_P(CliWatchSeveral, EachRoundAsksEveryAddressInTurnAndEndsWithTheLastRoundsWorst)
{
    const SeveralCase& c = GetParam();
    SimLine line;
    ASSERT_TRUE(line.Start(c.sim)) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    const CliResult r = RunCli({"watch", "--port", line.Link(), "--address", c.addresses, "--count",
                                QString::number(c.rounds), "--interval", "50ms", "--timeout",
                                "100ms", "--retries", "0", "--json", "--csv-dir",
                                dir.filePath("csv"), "--prometheus", dir.filePath("w.prom")});
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    // One line per reading, each naming its address, the addresses in turn.
    QStringList got;
    for (const QString& l : r.out.split('\n', Qt::SkipEmptyParts)) {
        const auto m = QRegularExpression(QStringLiteral("\"address\":(\\d+)")).match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        got << m.captured(1);
    }
    QStringList order;
    const QStringList each = QString::fromLatin1(c.addresses).split(',');
    QStringList expanded;
    for (const QString& part : each) {
        const QStringList ends = part.split('-');
        for (int a = ends.front().toInt(); a <= ends.back().toInt(); ++a) {
            expanded << QString::number(a);
        }
    }
    for (int n = 0; n < c.rounds; ++n) {
        order += expanded;
    }
    EXPECT_EQ(got, order) << r.out.toStdString();
    // The textfile holds every sensor of the line, and each answering one
    // has its CSV file.
    const QString prom = ReadText(dir.filePath("w.prom"));
    for (const QString& a : expanded) {
        EXPECT_TRUE(prom.contains(QStringLiteral("address=\"%1\"").arg(a))) << prom.toStdString();
    }
    EXPECT_FALSE(QDir(dir.filePath("csv")).entryList({"*-1-*.csv"}, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWatchSeveral,
    ::testing::Values(
        SeveralCase{"AllAnswer", {"--address", "1", "--address", "2"}, "1,2", 2, 0},
        SeveralCase{"ARange", {"--address", "1", "--address", "2", "--address", "3"}, "1-3", 2, 0},
        SeveralCase{
            "OneFaulty", {"--address", "1", "--address", "2", "--fault-at", "2"}, "1-2", 2, 5},
        SeveralCase{"OneSilentBeatsAFault",
                    {"--address", "1", "--address", "2", "--fault-at", "2"},
                    "1,2,9",
                    2,
                    3},
        SeveralCase{"SilentOnlyInTheFirstRound",
                    {"--address", "1", "--address", "2", "--silent-at", "2:1-1"},
                    "1,2",
                    2,
                    0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CliWatchSeveral, DownAndUpAreSaidOnceEach)
{
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "1", "--address", "2", "--silent-at", "2:2-3"}))
        << line.sim.Error().toStdString();
    const CliResult r = RunCli({"watch", "--port", line.Link(), "--address", "1,2", "--count", "5",
                                "--interval", "20ms", "--timeout", "100ms", "--retries", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count("address 2 is down"), 1) << r.err.toStdString();
    EXPECT_EQ(r.err.count("address 2 is up again"), 1) << r.err.toStdString();
    EXPECT_EQ(r.err.count("address 1 is"), 0) << r.err.toStdString();
}

TEST(CliWatchSeveral, BadAddressListsAreRefusedBeforeAnythingIsSent)
{
    for (const char* bad : {"3-1", "1,1", "1-3,2", "0-4", "1,,2", "1-250", "a-b"}) {
        const CliResult r = RunCli({"watch", "--port", "/dev/null", "--address", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(r.err.contains(QStringLiteral("--address: '%1' is not an address").arg(bad)))
            << r.err.toStdString();
    }
    const CliResult pw = RunCli({"watch", "--port", "/dev/null", "--mqtt", "mqtt://u:pw@host"});
    EXPECT_EQ(pw.exitCode, 2);
    EXPECT_TRUE(pw.err.contains("the password does not belong in the address"))
        << pw.err.toStdString();
    EXPECT_FALSE(pw.err.contains("pw@")) << pw.err.toStdString();
}

// watch straight to a broker: state messages for the one line's sensors.
TEST(CliWatchSeveral, WatchPublishesToMqtt)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "4"})) << line.sim.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker.Port(), {"tq2296e/#"}));
    const CliResult r = RunCli({"watch", "--port", line.Link(), "--address", "4", "--count", "3",
                                "--interval", "100ms", "--mqtt", broker.Url()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(sub.WaitForPrefix("0 tq2296e/COM1-4/state {", 3))
        << sub.Lines().join('\n').toStdString();
    EXPECT_TRUE(sub.WaitForLine("0 tq2296e/COM1-4/availability offline"));
}

// A run shorter than the broker takes to answer (a watch --count 1 from
// cron, a broker busy or far away): its reading waits for the connection
// rather than being lost without a word.
TEST(CliWatchSeveral, AShortRunWaitsForABrokerSlowToAnswer)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    DelayedRelay slow(broker.Port(), 300);
    ASSERT_TRUE(slow.Listen());
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "4"})) << line.sim.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker.Port(), {"tq2296e/#"}));
    QProcess watch;
    StartCli(watch, {"watch", "--port", line.Link(), "--address", "4", "--count", "1", "--mqtt",
                     QStringLiteral("mqtt://127.0.0.1:%1").arg(slow.Port())});
    // The relay runs on this thread's event loop.
    ASSERT_TRUE(SpinUntil([&] { return watch.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();
    EXPECT_TRUE(sub.WaitForPrefix("0 tq2296e/COM1-4/state {\"time\":", 1, 10000))
        << sub.Lines().join('\n').toStdString();
    EXPECT_TRUE(sub.WaitForLine("0 tq2296e/COM1-4/availability offline", 1, 10000));
}

}  // namespace
}  // namespace tq::test

namespace tq::test {
namespace {

// A broker that wants a password: the monitor gets it from its file (or
// the environment), and it shows in neither the log nor the command line.
TEST(MonitorPassword, FromAFileOrTheEnvironmentNeverShown)
{
    const QString secret = QStringLiteral("s3cret-Pw");
    MosquittoBroker broker;
    broker.RequireUser("site", secret);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    WriteText(dir.filePath("pw"), secret + "\n");
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker.Port(), {"tq2296e/#"}, {"-u", "site", "-P", secret}));
    const QString url = QStringLiteral("mqtt://site@127.0.0.1:%1").arg(broker.Port());
    struct
    {
        const char* how;
        QString passwordLine;  // in the file, or empty for the environment
    } ways[] = {{"file", "mqtt-password-file = " + dir.filePath("pw") + "\n"}, {"environment", {}}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        WriteText(dir.filePath("m.conf"), "[monitor]\nmqtt = " + url + "\n" + way.passwordLine +
                                              "[line a]\nport = " + line.Link() +
                                              "\n[sensor hall]\naddress = 1\ninterval = 100ms\n");
        QProcess monitor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (way.passwordLine.isEmpty()) {
            env.insert("TQ2296E_MQTT_PASSWORD", secret);
        }
        monitor.setProcessEnvironment(env);
        const int before = sub.Lines().count("0 tq2296e/availability online");
        StartCli(monitor, {"monitor", "--config", dir.filePath("m.conf")});
        EXPECT_TRUE(sub.WaitForLine("0 tq2296e/availability online", before + 1))
            << sub.Lines().join('\n').toStdString();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(monitor.processId()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        EXPECT_FALSE(cmdline.readAll().contains(secret.toUtf8()));
        ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
        ASSERT_TRUE(monitor.waitForFinished(30000));
        EXPECT_EQ(monitor.exitCode(), 0);
        const QString err = QString::fromUtf8(monitor.readAllStandardError());
        EXPECT_TRUE(err.contains("MQTT connected")) << err.toStdString();
        EXPECT_FALSE(err.contains(secret)) << err.toStdString();
    }
    // A wrong password is refused by the broker, said once, and the
    // readings go on.
    WriteText(dir.filePath("pw"), "wrong\n");
    WriteText(dir.filePath("m.conf"),
              "[monitor]\nmqtt = " + url + "\nmqtt-password-file = " + dir.filePath("pw") +
                  "\nprometheus = " + dir.filePath("p") + "\n[line a]\nport = " + line.Link() +
                  "\n[sensor hall]\naddress = 1\ninterval = 100ms\n");
    QProcess monitor;
    StartCli(monitor, {"monitor", "--config", dir.filePath("m.conf")});
    const int replies = line.sim.LogCount("reply ");
    ASSERT_TRUE(line.sim.WaitForLog("reply ", replies + 10, 30000));
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(30000));
    const QString err = QString::fromUtf8(monitor.readAllStandardError());
    EXPECT_EQ(err.count("refused the connection"), 1) << err.toStdString();
    EXPECT_FALSE(err.contains("wrong")) << err.toStdString();
}

}  // namespace
}  // namespace tq::test

namespace tq::test {
namespace {

// Under systemd (JOURNAL_STREAM set) the journal stamps each line, so the
// monitor's lines carry no time of their own; elsewhere they start with it.
TEST(MonitorLog, OneLinePerEventStampedOnlyOutsideTheJournal)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    WriteText(dir.filePath("m.conf"), "[line a]\nport = " + line.Link() +
                                          "\n[sensor hall]\naddress = 1\ninterval = 100ms\n"
                                          "[sensor gone]\naddress = 5\ninterval = 100ms\n");
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "terminal");
        QProcess monitor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("JOURNAL_STREAM");
        if (journal) {
            env.insert("JOURNAL_STREAM", "8:12345");
        }
        monitor.setProcessEnvironment(env);
        const int before = line.sim.LogCount("ignored, not for this sensor: 05");
        StartCli(monitor, {"monitor", "--config", dir.filePath("m.conf")});
        ASSERT_TRUE(line.sim.WaitForLog("ignored, not for this sensor: 05", before + 2));
        ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
        ASSERT_TRUE(monitor.waitForFinished(30000));
        const QStringList lines =
            QString::fromUtf8(monitor.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        // Started, the silent sensor down, stopped: one line each.
        ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
        static const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d tq2296e-cli: "));
        for (const QString& l : lines) {
            EXPECT_EQ(l.startsWith("tq2296e-cli: "), journal) << l.toStdString();
            EXPECT_EQ(stamped.match(l).hasMatch(), !journal) << l.toStdString();
        }
        EXPECT_TRUE(
            lines[1].contains("sensor gone (address 5 on " + line.Link() + ") is down: no reply"))
            << lines[1].toStdString();
    }
}

}  // namespace
}  // namespace tq::test

namespace tq::test {
namespace {

class MonitorReload : public MonitorSite
{
};

// A sensor taken out of the file leaves Home Assistant: its retained
// configs and availability are cleared at the reload.
TEST_F(MonitorReload, ARemovedSensorLeavesHomeAssistant)
{
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "1", "--address", "2"})) << line.sim.Error().toStdString();
    const QString base = Outputs() + QStringLiteral(
                                         "interval = 100ms\n[line bus]\nport = %1\n"
                                         "[sensor one]\naddress = 1\n")
                                         .arg(line.Link());
    monitor_.Start(base + "[sensor two]\naddress = 2\n");
    ASSERT_TRUE(line.sim.WaitForLog("request 02 03", 2));
    {
        MqttSubscriber sub;
        ASSERT_TRUE(sub.Start(broker_.Port(), {"homeassistant/#"}));
        EXPECT_TRUE(sub.WaitForPrefix("1 homeassistant/sensor/tq2296e_two/temperature/config {"));
    }
    WriteText(Path("monitor.conf"), base);
    monitor_.Signal(SIGHUP);
    ASSERT_TRUE(SpinUntil(
        [&] {
            const QString prom = ReadText(Path("site.prom"));
            return !prom.isEmpty() && !prom.contains("name=\"two\"");
        },
        20000));
    MqttSubscriber later;
    ASSERT_TRUE(later.Start(broker_.Port(), {"homeassistant/#", "tq2296e/+/availability"}));
    EXPECT_TRUE(later.WaitForPrefix("1 homeassistant/sensor/tq2296e_one/temperature/config {"));
    const QString seen = later.Lines().join('\n');
    EXPECT_FALSE(seen.contains("tq2296e_two")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("tq2296e/two/")) << seen.toStdString();
    EXPECT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
}

}  // namespace
}  // namespace tq::test
