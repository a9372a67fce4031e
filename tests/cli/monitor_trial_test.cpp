// SPDX-License-Identifier: GPL-3.0-or-later
//
// The monitor as a new user met it: a service user with its umask beside
// node_exporter, a watch run on the broker a monitor publishes to, TLS
// brokers that refuse, a stop while a silent sensor is asked again, a
// reload to another topic prefix. Real parts throughout: the simulator on a
// pseudo-terminal, Debian's mosquitto with a CA made by openssl.
#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/cli/cli_process.h"
#include "tests/support/event_loop.h"
#include "tests/support/monitor_site.h"
#include "tests/support/mosquitto_broker.h"

namespace tq::test {
namespace {

// Until `sub` has had `message` ("TOPIC PAYLOAD"), live or retained.
bool Had(MqttSubscriber& sub, const QString& message)
{
    return SpinUntil(
        [&] {
            const QStringList lines = sub.Lines();
            return lines.contains("0 " + message) || lines.contains("1 " + message);
        },
        20000);
}

// ------------------------------------------------------------ the textfile

// node_exporter reads the textfile as a user of its own: it is 0644 under
// the unit's umask 0027, also over a file left 0600 by an earlier run.
TEST(MonitorTextfile, ReadableByOthersWhateverTheUmask)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    const QString prom = dir.filePath("fresh.prom");
    const QString old = dir.filePath("old.prom");
    WriteText(old, "# an earlier run's\n");
    ASSERT_TRUE(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    for (const QString& path : {prom, old}) {
        SCOPED_TRACE(path.toStdString());
        MonitorProcess monitor(dir.filePath("monitor.conf"));
        const mode_t was = ::umask(027);
        monitor.Start("[monitor]\nprometheus = " + path + "\n[line a]\nport = " + line.Link() +
                      "\n[sensor hall]\naddress = 1\ninterval = 100ms\n");
        ::umask(was);
        ASSERT_TRUE(SpinUntil([&] { return ReadText(path).contains("tq2296e_up{"); }, 20000));
        EXPECT_EQ(monitor.Stop(), 0) << monitor.Err().toStdString();
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

// A monitor stopped (or its package removed, which stops it) leaves every
// sensor down and no readings: node_exporter must not serve frozen values
// as fresh. The time of the last reply stays, for a staleness alert.
TEST(MonitorTextfile, AStoppedMonitorLeavesEverySensorDown)
{
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "1", "--address", "2"})) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    const QString prom = dir.filePath("site.prom");
    MonitorProcess monitor(dir.filePath("monitor.conf"));
    monitor.Start("[monitor]\nprometheus = " + prom + "\ninterval = 100ms\n[line a]\nport = " +
                  line.Link() + "\n[sensor one]\naddress = 1\n[sensor two]\naddress = 2\n");
    ASSERT_TRUE(SpinUntil(
        [&] {
            const QString t = ReadText(prom);
            return Sample(t, "tq2296e_up", "one") == "1" && Sample(t, "tq2296e_up", "two") == "1";
        },
        20000))
        << ReadText(prom).toStdString();
    ASSERT_EQ(monitor.Stop(), 0) << monitor.Err().toStdString();
    const QString t = ReadText(prom);
    for (const QString name : {"one", "two"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(Sample(t, "tq2296e_up", name), "0") << t.toStdString();
        for (const char* reading : {"tq2296e_temperature_celsius", "tq2296e_humidity_percent",
                                    "tq2296e_sensor_fault", "tq2296e_response_seconds"}) {
            EXPECT_EQ(Sample(t, reading, name), "") << reading;
        }
        EXPECT_NE(Sample(t, "tq2296e_last_success_timestamp_seconds", name), "");
        EXPECT_NE(Sample(t, "tq2296e_requests_total", name), "");
    }
}

// ------------------------------------------------------------------ MQTT

class MonitorTrialMqtt : public MonitorSiteTest
{
};

// A watch run to the broker a monitor publishes to, on the same prefix,
// ends without taking the monitor's sensors offline: its own availability
// is its own.
TEST_F(MonitorTrialMqtt, AWatchRunBesideItLeavesTheMonitorsSensorsAvailable)
{
    SimLine site;
    ASSERT_TRUE(site.Start()) << site.sim.Error().toStdString();
    SimLine bench;
    ASSERT_TRUE(bench.Start({"--address", "4"})) << bench.sim.Error().toStdString();
    monitor_.Start("[monitor]\nmqtt = " + broker_.Url() + "\n[line a]\nport = " + site.Link() +
                   "\n[sensor hall]\naddress = 1\ninterval = 100ms\n");
    {
        MqttSubscriber sub;
        ASSERT_TRUE(sub.Start(broker_.Port(), {"tq2296e/availability", "tq2296e/hall/#"}));
        ASSERT_TRUE(Had(sub, "tq2296e/availability online"));
        ASSERT_TRUE(Had(sub, "tq2296e/hall/availability online"));
    }
    const CliResult r = RunCli({"watch", "--port", bench.Link(), "--address", "4", "--count", "1",
                                "--mqtt", broker_.Url()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // What Home Assistant finds now: the monitor and its sensor online, the
    // hall's configs pointing at them, nothing of the watch's run but its
    // own sensor gone offline.
    MqttSubscriber later;
    ASSERT_TRUE(later.Start(broker_.Port(), {"tq2296e/#", "homeassistant/#"}));
    EXPECT_TRUE(later.WaitForLine("1 tq2296e/availability online"));
    EXPECT_TRUE(later.WaitForLine("1 tq2296e/hall/availability online"));
    EXPECT_TRUE(
        later.WaitForPrefix("1 homeassistant/sensor/tq2296e_hall/temperature/config "
                            "{\"availability\":[{\"topic\":\"tq2296e/availability\"},"
                            "{\"topic\":\"tq2296e/hall/availability\"}]"));
    const QString watched = "1 tq2296e/" + QFileInfo(bench.Link()).fileName() + "-4/availability";
    EXPECT_TRUE(later.WaitForLine(watched + " offline")) << later.Lines().join('\n').toStdString();
    SpinUntil([] { return false; }, 500);  // anything else retained has come
    for (const QString& l : later.Lines()) {
        EXPECT_FALSE(l.startsWith("1 tq2296e/availability ") && !l.endsWith(" online"))
            << l.toStdString();
        // The watch's own availability is cleared at its end.
        EXPECT_FALSE(l.startsWith("1 tq2296e/watch/")) << l.toStdString();
    }
    EXPECT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
}

// A reload to another prefix takes the old retained topics away (Home
// Assistant would keep devices nobody feeds) and is no lost connection.
TEST_F(MonitorTrialMqtt, APrefixChangedByAReloadLeavesNoStaleTopics)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    const QString rest =
        "\n[line a]\nport = " + line.Link() + "\n[sensor hall]\naddress = 1\ninterval = 100ms\n";
    monitor_.Start("[monitor]\nmqtt = " + broker_.Url() + "\nmqtt-prefix = svc/a" + rest);
    {
        MqttSubscriber sub;
        ASSERT_TRUE(sub.Start(broker_.Port(), {"svc/#", "homeassistant/#"}));
        ASSERT_TRUE(Had(sub, "svc/a/availability online"));
        ASSERT_TRUE(SpinUntil(
            [&] {
                return sub.Lines().join('\n').contains(
                    " homeassistant/sensor/tq2296e_svc_a_hall/humidity/config {");
            },
            20000));
    }
    WriteText(monitor_.Conf(),
              "[monitor]\nmqtt = " + broker_.Url() + "\nmqtt-prefix = svc/b" + rest);
    monitor_.Signal(SIGHUP);
    ASSERT_TRUE(SpinUntil([&] { return monitor_.Err().contains("reloaded "); }, 20000))
        << monitor_.Err().toStdString();
    MqttSubscriber later;
    ASSERT_TRUE(later.Start(broker_.Port(), {"svc/#", "homeassistant/#"}));
    EXPECT_TRUE(later.WaitForLine("1 svc/b/availability online"));
    // The sensor's availability as the reload left it (retained) or as its
    // next reading sets it, whichever comes: a reload before the sensor's
    // state is known retains "offline" until that reading.
    EXPECT_TRUE(SpinUntil(
        [&] {
            const QStringList l = later.Lines();
            return l.contains("1 svc/b/hall/availability online") ||
                   l.contains("0 svc/b/hall/availability online");
        },
        20000))
        << later.Lines().join('\n').toStdString();
    EXPECT_TRUE(
        later.WaitForPrefix("1 homeassistant/sensor/tq2296e_svc_b_hall/temperature/config "));
    SpinUntil([] { return false; }, 500);
    const QString seen = later.Lines().join('\n');
    EXPECT_FALSE(seen.contains("1 svc/a/")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("tq2296e_svc_a_")) << seen.toStdString();
    EXPECT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    EXPECT_FALSE(monitor_.Err().contains("lost; reconnecting")) << monitor_.Err().toStdString();
}

// No reply, no response time: null in the state message, as in watch --json.
TEST_F(MonitorTrialMqtt, NoReplyHasNoResponseTime)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker_.Port(), {"tq2296e/+/state"}));
    monitor_.Start("[monitor]\nmqtt = " + broker_.Url() + "\n[line a]\nport = " + line.Link() +
                   "\ntimeout = 100ms\nretries = 0\n[sensor hall]\naddress = 1\ninterval = 100ms\n"
                   "[sensor ghost]\naddress = 9\ninterval = 100ms\n");
    ASSERT_TRUE(sub.WaitForPrefix("0 tq2296e/ghost/state ", 2));
    ASSERT_TRUE(sub.WaitForPrefix("0 tq2296e/hall/state ", 2));
    EXPECT_EQ(monitor_.Stop(), 0) << monitor_.Err().toStdString();
    for (const QString& l : sub.Lines()) {
        if (l.startsWith("0 tq2296e/ghost/state ")) {
            EXPECT_TRUE(l.endsWith("\"raw\":null,\"state\":\"no_reply\",\"response_ms\":null}"))
                << l.toStdString();
        } else if (l.startsWith("0 tq2296e/hall/state ")) {
            EXPECT_TRUE(l.contains(QRegularExpression("\"state\":\"ok\",\"response_ms\":\\d+}$")))
                << l.toStdString();
        }
    }
}

// --------------------------------------------------- brokers that refuse

struct Refusal
{
    const char* name;
    enum Listener
    {
        Tls,
        Plain,
        Silent
    } listener;
    bool trustCa;
    const char* said;  // in the one line that says the outage; nullptr: connected
};

std::ostream& operator<<(std::ostream& os, const Refusal& c)
{
    return os << c.name;
}

class MonitorMqttTls : public ::testing::TestWithParam<Refusal>
{
};

// mqtts:// with the CA of the broker's certificate given connects; without
// it (the system's CAs), against a plain port, or to a listener that takes
// the connection and never answers, the outage is said once in the log while
// the readings go on.
TEST_P(MonitorMqttTls, ConnectsWithItsCaOrSaysTheOutageOnce)
{
    const Refusal& c = GetParam();
    MosquittoBroker broker;
    ASSERT_TRUE(broker.AddTlsListener()) << broker.Error().toStdString();
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    QTcpServer silent;  // takes connections in its backlog, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const quint16 port = c.listener == Refusal::Tls     ? broker.TlsPort()
                         : c.listener == Refusal::Plain ? broker.Port()
                                                        : silent.serverPort();
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    MqttSubscriber sub;
    ASSERT_TRUE(sub.Start(broker.Port(), {"tq2296e/+/state"}));
    QTemporaryDir dir;
    const QString prom = dir.filePath("site.prom");
    MonitorProcess monitor(dir.filePath("monitor.conf"));
    monitor.Start(QStringLiteral("[monitor]\nmqtt = mqtts://127.0.0.1:%1\nprometheus = %2\n")
                      .arg(port)
                      .arg(prom) +
                  (c.trustCa ? "mqtt-cafile = " + broker.CaFile() + "\n" : QString()) +
                  "[line a]\nport = " + line.Link() +
                  "\n[sensor hall]\naddress = 1\n"
                  "interval = 100ms\n");
    const QString where = QStringLiteral("MQTT broker 127.0.0.1:%1").arg(port);
    if (!c.said) {
        EXPECT_TRUE(sub.WaitForPrefix("0 tq2296e/hall/state {", 3)) << monitor.Err().toStdString();
        EXPECT_EQ(monitor.Stop(), 0);
        EXPECT_TRUE(monitor.Err().contains("MQTT connected to 127.0.0.1:" + QString::number(port)))
            << monitor.Err().toStdString();
        return;
    }
    ASSERT_TRUE(SpinUntil([&] { return monitor.Err().contains(QLatin1String(c.said)); }, 30000))
        << monitor.Err().toStdString();
    // Readings go on meanwhile, and the outage is not said again.
    const int replies = line.sim.LogCount("reply ");
    ASSERT_TRUE(line.sim.WaitForLog("reply ", replies + 20, 30000));
    EXPECT_TRUE(ReadText(prom).contains("tq2296e_up{"));
    EXPECT_EQ(monitor.Stop(), 0);
    EXPECT_EQ(monitor.Err().count(where), 1) << monitor.Err().toStdString();
    EXPECT_FALSE(monitor.Err().contains("MQTT connected")) << monitor.Err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorMqttTls,
    ::testing::Values(Refusal{"TrustedCa", Refusal::Tls, true, nullptr},
                      Refusal{"UnknownCa", Refusal::Tls, false, "certificate verify failed"},
                      Refusal{"TlsToAPlainPort", Refusal::Plain, true, "; trying again"},
                      Refusal{"AcceptsAndNeverAnswers", Refusal::Silent, true,
                              "did not answer the MQTT connect request"}),
    [](const auto& param) { return std::string(param.param.name); });

// A watch asks for a CA file with its --mqtt.
TEST(WatchMqttCaFile, GoesWithMqtt)
{
    const CliResult r = RunCli({"watch", "--port", "/dev/null", "--mqtt-cafile", "/etc/ssl/x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("--mqtt-cafile goes with --mqtt")) << r.err.toStdString();
}

// A password file the service cannot read: exit 2, and the message says
// how to make it readable to the service's user.
TEST(MonitorPasswordFile, UnreadableNamesTheFix)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    const QString password = dir.filePath("folder-not-a-file");
    ASSERT_TRUE(QDir().mkpath(password));
    WriteText(dir.filePath("m.conf"),
              "[monitor]\nmqtt = mqtt://site@127.0.0.1:1\n"
              "mqtt-password-file = " +
                  password + "\n[line a]\nport = " + line.Link() +
                  "\n[sensor hall]\naddress = 1\n");
    const CliResult r = RunCli({"monitor", "--config", dir.filePath("m.conf")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("cannot read the MQTT password file " + password))
        << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("sudo chown root:_tq2296e " + password + "; sudo chmod 0640 " + password))
        << r.err.toStdString();
}

// ------------------------------------------------------------- stopping

// SIGTERM while a silent sensor is asked: the attempt in progress ends, no
// retry follows it.
TEST(MonitorStop, NoRetryAfterTheStop)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    MonitorProcess monitor(dir.filePath("monitor.conf"));
    monitor.Start("[line a]\nport = " + line.Link() +
                  "\ntimeout = 1s\nretries = 5\n[sensor ghost]\naddress = 5\n");
    ASSERT_TRUE(line.sim.WaitForLog("ignored, not for this sensor: 05", 1));
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Stop(), 0) << monitor.Err().toStdString();
    // A good request after: once its reply is logged, any retry the monitor
    // sent would have been logged before it.
    const int before = line.sim.LogCount("reply ");
    ASSERT_EQ(RunCli({"read", "--port", line.Link()}).exitCode, 0);
    ASSERT_TRUE(line.sim.WaitForLog("reply ", before + 1));
    EXPECT_EQ(line.sim.LogCount("ignored, not for this sensor: 05"), 1)
        << line.sim.Log().toStdString();
}

// ------------------------------------------------------------ the line

// A lock file left by a process of root's that was killed, in the sticky
// lock folder: the service's user cannot take it over, and is told whose it
// is and how to remove it, not that another program may use the port.
// Needs root, to be root's lock and to run the program as another user.
TEST(MonitorLine, AStaleLockOfAnotherUserIsNamedWithItsRemedy)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    const QString device = QFileInfo(line.Link()).canonicalFilePath();
    ASSERT_TRUE(device.startsWith("/dev/")) << device.toStdString();
    const QString lock = "/var/lock/LCK.." + device.mid(5).replace('/', '_');
    // Beyond the largest process id Linux gives: a process that has ended.
    WriteText(lock, "4194305\ntq2296e-cli\n" + QSysInfo::machineHostName() + "\n");
    ::chmod(QFile::encodeName(device).constData(), 0666);
    QProcess run;
    run.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", CliProgram(), "read",
                          "--port", device});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QFile::remove(lock);
    EXPECT_NE(run.exitCode(), 0);
    EXPECT_TRUE(err.contains("cannot open " + device + ": its lock file " + lock +
                             " is left from process 4194305 (tq2296e-cli), which has ended; it "
                             "belongs to root and this user may not remove it; remove it with: "
                             "sudo rm " +
                             lock))
        << err.toStdString();
}

// ------------------------------------------------------------ small ones

// A file checked before a reload: what it holds, or the monitor's message
// for a bad one; nothing sent either way.
TEST(MonitorCheck, SaysWhatTheFileHoldsOrWhatIsWrong)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QTemporaryDir dir;
    const QString conf = dir.filePath("m.conf");
    WriteText(conf, "[line a]\nport = " + line.Link() +
                        "\n[sensor one]\naddress = 1\n[sensor two]\naddress = 2\n");
    const CliResult good = RunCli({"monitor", "--config", conf, "--check"});
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_EQ(good.out, conf + ": 2 sensors on 1 line\n");
    WriteText(conf, "[line a]\nport = " + line.Link() + "\n[sensor one]\naddress = 1\nspeed = 2\n");
    const CliResult bad = RunCli({"monitor", "--config", conf, "--check"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "tq2296e-cli: " + conf + ":5: key 'speed': unknown key in [sensor one]\n");
    EXPECT_EQ(line.sim.LogCount("request "), 0) << line.sim.Log().toStdString();
}

TEST(WatchHelp, CountCountsRounds)
{
    const CliResult r = RunCli({"watch", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.simplified().contains("stop after N rounds (a reading of each --address)"))
        << r.out.toStdString();
}

}  // namespace
}  // namespace tq::test
