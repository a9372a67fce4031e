// SPDX-License-Identifier: GPL-3.0-or-later
// The Prometheus file: its exact text, its atomic replacement, and the real
// textfile collector publishing it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include <ostream>

#include <gtest/gtest.h>

#include "cli/prometheus.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace tq::cli;
using namespace tq::test;

// The exact text expected for port COM3 at address 7. The raw temperature 65336 is read as signed
// hundredths: 65336 − 65536 = −200, which prints as -2.00. The raw humidity 6000 prints as 60.00.
// The 12 ms response prints as 0.012 seconds. The test counts NoReply, Crc and Ok, so
// requests_total is 3 while only two failures appear. Each of the five reasons is listed in a
// fixed order and shows 0 when nothing was counted for it.
const char kOneReading[] = R"(# HELP tq2296e_up 1 when the last reading got an intact reply, else 0.
# TYPE tq2296e_up gauge
tq2296e_up{port="COM3",address="7"} 1
# HELP tq2296e_last_success_timestamp_seconds Unix time of the last intact reply.
# TYPE tq2296e_last_success_timestamp_seconds gauge
tq2296e_last_success_timestamp_seconds{port="COM3",address="7"} 1767225600.250
# HELP tq2296e_temperature_celsius Temperature of the last reading.
# TYPE tq2296e_temperature_celsius gauge
tq2296e_temperature_celsius{port="COM3",address="7"} -2.00
# HELP tq2296e_humidity_percent Relative humidity of the last reading.
# TYPE tq2296e_humidity_percent gauge
tq2296e_humidity_percent{port="COM3",address="7"} 60.00
# HELP tq2296e_sensor_fault 1 when a sensing element reported its fault value in the last reading.
# TYPE tq2296e_sensor_fault gauge
tq2296e_sensor_fault{port="COM3",address="7"} 0
# HELP tq2296e_response_seconds Time from the request to the whole reply, last reading.
# TYPE tq2296e_response_seconds gauge
tq2296e_response_seconds{port="COM3",address="7"} 0.012
# HELP tq2296e_requests_total Requests sent on the line, retries included.
# TYPE tq2296e_requests_total counter
tq2296e_requests_total{port="COM3",address="7"} 3
# HELP tq2296e_failures_total Requests on the line that got no intact reply, by reason.
# TYPE tq2296e_failures_total counter
tq2296e_failures_total{port="COM3",address="7",reason="no_reply"} 1
tq2296e_failures_total{port="COM3",address="7",reason="crc"} 1
tq2296e_failures_total{port="COM3",address="7",reason="short"} 0
tq2296e_failures_total{port="COM3",address="7",reason="exception"} 0
tq2296e_failures_total{port="COM3",address="7",reason="fault"} 0
)";

// 1767225600250 ms since the epoch, in UTC, is printed as seconds with three decimals:
// 1767225600.250.
const QDateTime kSuccessTime = QDateTime::fromMSecsSinceEpoch(1767225600250LL, Qt::UTC);

// An Ok outcome with one attempt. The reading's time is always kSuccessTime, whatever the address,
// so the tests can compare the timestamp line exactly.
Outcome Intact(int address, std::uint16_t temperature, std::uint16_t humidity, qint64 ms)
{
    Outcome o;
    o.address = address;
    o.state = State::Ok;
    o.reading = tq::protocol::ReadingRecord{kSuccessTime, address, temperature, humidity};
    o.responseMs = ms;
    o.attempts = 1;
    return o;
}

// The Ok reading counts as a request but not as a failure. That is how requests_total reaches 3
// while failures_total sums to 2.
TEST(PrometheusText, OneReading)
{
    MetricsState s;
    s.port = "COM3";
    s.address = 7;
    s.outcome = Intact(7, 65336, 6000, 12);
    s.lastSuccess = kSuccessTime;
    s.counters.Count(State::NoReply);
    s.counters.Count(State::Crc);
    s.counters.Count(State::Ok);
    EXPECT_EQ(PrometheusText(s).toStdString(), kOneReading);
}

// After a failure, and before any reply, the sensor is down: the readings are
// left out (Prometheus marks them stale), up says 0, and the time of the last
// success stays.
TEST(PrometheusText, DownLeavesTheReadingsOut)
{
    // The quote in the port checks label escaping: it appears as a backslash and a quote inside
    // the label value. The address is never set here, and the expected text shows it as "1".
    MetricsState s;
    s.port = "/dev/a\"b";
    s.counters.Count(State::NoReply);
    // With no outcome and no last success, no timestamp line is written at all, not even one with
    // 0.
    const QString never = PrometheusText(s);
    EXPECT_TRUE(never.contains("\ntq2296e_up{port=\"/dev/a\\\"b\",address=\"1\"} 0\n"))
        << never.toStdString();
    // A leading newline on each pattern matches only a whole metric name at the start of a line,
    // not a longer name that ends the same way.
    EXPECT_FALSE(never.contains("\ntq2296e_last_success_timestamp_seconds{"));
    EXPECT_FALSE(never.contains("\ntq2296e_temperature_celsius{")) << never.toStdString();
    EXPECT_FALSE(never.contains("\ntq2296e_sensor_fault{"));
    EXPECT_TRUE(never.contains(
        R"(tq2296e_failures_total{port="/dev/a\"b",address="1",reason="no_reply"} 1)"));

    // A failed outcome with an earlier success: up is 0, the old timestamp is still published, and
    // every reading gauge is dropped.
    Outcome failed;
    failed.state = State::Crc;
    failed.attempts = 1;
    s.outcome = failed;
    s.lastSuccess = kSuccessTime;
    const QString down = PrometheusText(s);
    EXPECT_TRUE(down.contains("\ntq2296e_up{port=\"/dev/a\\\"b\",address=\"1\"} 0\n"));
    EXPECT_TRUE(
        down.contains("\ntq2296e_last_success_timestamp_seconds{port=\"/dev/a\\\"b\","
                      "address=\"1\"} 1767225600.250\n"))
        << down.toStdString();
    for (const char* gauge :
         {"temperature_celsius", "humidity_percent", "sensor_fault", "response_seconds"}) {
        EXPECT_FALSE(down.contains(QStringLiteral("\ntq2296e_%1{").arg(gauge))) << gauge;
    }
}

TEST(PrometheusText, AFaultyElementLeavesItsReadingOut)
{
    MetricsState s;
    // A raw temperature of 65535 is the fault value. Only the temperature is left out; humidity
    // stays. up is still 1 because the reply itself was intact. The port is never set, so it shows
    // as an empty label.
    s.outcome = Intact(1, 65535, 6000, 5);
    const QString fault = PrometheusText(s);
    EXPECT_FALSE(fault.contains("\ntq2296e_temperature_celsius{")) << fault.toStdString();
    EXPECT_TRUE(fault.contains("\ntq2296e_humidity_percent{port=\"\",address=\"1\"} 60.00\n"));
    EXPECT_TRUE(fault.contains("\ntq2296e_sensor_fault{port=\"\",address=\"1\"} 1\n"));
    EXPECT_TRUE(fault.contains("\ntq2296e_up{port=\"\",address=\"1\"} 1\n"));
}

// The response time varies from run to run; everything else is exact.
QString WithoutResponseTime(QString text)
{
    // The capture keeps the metric name with its labels, and only the value is turned into X. A
    // watch stamps its success with the wall clock, so the timestamp varies along with the
    // response time.
    static const QRegularExpression rt(QStringLiteral(
        "((tq2296e_response_seconds|tq2296e_last_success_timestamp_seconds)\\{[^}]*\\}) [0-9.]+"));
    return text.replace(rt, QStringLiteral("\\1 X"));
}

class PrometheusFile : public ::testing::Test
{
protected:
    // An ASSERT here stops the test before its body if the temporary folder could not be made. The
    // file path is only a name and does not exist yet.
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        file = out.filePath("tq2296e.prom");
    }
    // Each test starts the simulated line itself, with its own simulator options.
    SimLine line;
    QTemporaryDir out;
    QString file;
};

TEST_F(PrometheusFile, OneReadingFromWatch)
{
    // The simulator is given -200 hundredths, so the reading matches the -2.00 in kOneReading.
    ASSERT_TRUE(line.Start({"--temperature", "-200"})) << line.sim.Error().toStdString();
    const CliResult r = RunCli(
        {"watch", "--port", line.Link(), "--address", "1", "--count", "1", "--prometheus", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The expected text is adapted to this run: the real link as port, address 1, one request, and
    // no failures of any reason.
    QString expected = QString::fromUtf8(kOneReading);
    expected.replace("COM3", line.Link()).replace("address=\"7\"", "address=\"1\"");
    expected.replace("requests_total{port=\"" + line.Link() + "\",address=\"1\"} 3",
                     "requests_total{port=\"" + line.Link() + "\",address=\"1\"} 1");
    expected.replace("reason=\"no_reply\"} 1", "reason=\"no_reply\"} 0");
    expected.replace("reason=\"crc\"} 1", "reason=\"crc\"} 0");
    EXPECT_EQ(WithoutResponseTime(QString::fromUtf8(f.readAll())).toStdString(),
              WithoutResponseTime(expected).toStdString());
    // Only the file itself is left in the folder, no temporary beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"tq2296e.prom"});
}

// What the file says after the last reading of a watch on a faulty line:
// the requests on the line counted one by one, retries included, each failed
// one by its reason, and the readings gone while the sensor is down.
struct FileCase
{
    const char* name;
    QStringList sim;
    // The arguments are appended after these, so --count and the timing options come from each
    // case.
    QStringList args;  // after watch --port LINK --prometheus FILE
    // Whole sample lines. Their "{" is widened to the port and address labels, for example
    // tq2296e_failures_total{,reason="crc"} 0 becomes
    // tq2296e_failures_total{port="LINK",address="1",reason="crc"} 0.
    QStringList present;
    // Metric names that must have no sample at all, matched as a name at the start of a line
    // followed by "{".
    QStringList absent;
};

// Makes gtest print the case's name in failure messages instead of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrometheusAfterWatch : public PrometheusFile, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(PrometheusAfterWatch, CountsAndGauges)
{
    const FileCase& c = GetParam();
    ASSERT_TRUE(line.Start(c.sim)) << line.sim.Error().toStdString();
    const CliResult r =
        RunCli(QStringList{"watch", "--port", line.Link(), "--prometheus", file} + c.args);
    // Only finishing is required. Failed readings may end the watch with a non-zero status, and
    // the file is what is checked.
    ASSERT_TRUE(r.finished);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.err.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    // There is no closing brace, so each sample supplies either "}" or ",reason=...}" itself.
    const QString labels = QStringLiteral("{port=\"%1\",address=\"1\"").arg(line.Link());
    for (QString sample : c.present) {
        sample.replace("{", labels);
        // Newlines on both sides make the whole line match. Without them, a count of 1 would also
        // match a count of 10.
        EXPECT_TRUE(text.contains("\n" + sample + "\n")) << sample.toStdString() << "\nin:\n"
                                                         << text.toStdString();
    }
    for (const QString& name : c.absent) {
        EXPECT_FALSE(text.contains("\n" + name + "{")) << name.toStdString() << "\nin:\n"
                                                       << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Line, PrometheusAfterWatch,
    ::testing::Values(
        // One reply in three lost, each time asked again and answered.
        FileCase{"RetriedLossIsCounted",
                 {"--no-reply", "3"},
                 {"--count", "3", "--interval", "10ms", "--timeout", "100ms", "--retries", "2"},
                 {"tq2296e_requests_total{} 4", "tq2296e_failures_total{,reason=\"no_reply\"} 1",
                  "tq2296e_failures_total{,reason=\"crc\"} 0", "tq2296e_up{} 1"},
                 {}},
        FileCase{"DamageByReason",
                 {"--short-reply", "3", "--bad-crc", "4"},
                 {"--count", "3", "--interval", "10ms", "--timeout", "100ms", "--retries", "2"},
                 {"tq2296e_requests_total{} 5", "tq2296e_failures_total{,reason=\"crc\"} 1",
                  "tq2296e_failures_total{,reason=\"short\"} 1", "tq2296e_up{} 1"},
                 {}},
        FileCase{"DownAfterAFailure",
                 {"--no-reply", "2"},
                 {"--count", "2", "--interval", "10ms", "--timeout", "100ms", "--retries", "0"},
                 {"tq2296e_up{} 0", "tq2296e_requests_total{} 2",
                  "tq2296e_failures_total{,reason=\"no_reply\"} 1"},
                 {"tq2296e_temperature_celsius", "tq2296e_humidity_percent", "tq2296e_sensor_fault",
                  "tq2296e_response_seconds"}},
        FileCase{"NeverAnswered",
                 {"--no-reply", "1"},
                 {"--count", "1", "--timeout", "100ms", "--retries", "1"},
                 {"tq2296e_up{} 0", "tq2296e_requests_total{} 2",
                  "tq2296e_failures_total{,reason=\"no_reply\"} 2"},
                 {"tq2296e_temperature_celsius", "tq2296e_last_success_timestamp_seconds"}}),
    [](const auto& p) { return std::string(p.param.name); });

// A path the file cannot take is refused before anything is sent: the file
// is replaced by a rename, which would put an ordinary file in place of a
// pipe or a device, and cannot replace a folder.
TEST_F(PrometheusFile, APathThatCannotTakeTheFileIsRefusedBeforeAnythingIsSent)
{
    // A line is started even though every path below is refused, so the simulator's log can prove
    // that nothing was sent.
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    const QString fifo = out.filePath("pipe.prom");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(out.path()).mkdir("folder.prom"));
    QFile plain(out.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A link to the pipe checks that the kind of file is judged on what the link names, not on the
    // link itself.
    ASSERT_TRUE(QFile::link(fifo, out.filePath("to-pipe.prom")));
    const struct
    {
        QString path;
        QString reason;
    } cases[] = {
        {out.filePath("missing/tq2296e.prom"),
         "the folder " + out.filePath("missing") + " does not exist"},
        {fifo, fifo + " is not a regular file"},
        {out.filePath("to-pipe.prom"), out.filePath("to-pipe.prom") + " is not a regular file"},
        {out.filePath("folder.prom"), out.filePath("folder.prom") + " is a folder, not a file"},
        {out.filePath("plain/tq2296e.prom"), out.filePath("plain") + " is not a folder"},
        {out.filePath("plain/sub/tq2296e.prom"), out.filePath("plain") + " is not a folder"},
    };
    for (const auto& c : cases) {
        const CliResult r =
            RunCli({"watch", "--port", line.Link(), "--count", "1", "--prometheus", c.path});
        // Exit status 2 is bad usage. The message must be a single line.
        EXPECT_EQ(r.exitCode, 2) << c.path.toStdString();
        EXPECT_TRUE(r.err.contains("--prometheus: " + c.reason) && r.err.count('\n') == 1)
            << r.err.toStdString();
    }
    // This counts over all six runs together: not one request reached the sensor.
    EXPECT_EQ(line.sim.LogCount("request "), 0);
    // The pipe is still a pipe, so the check came before any rename.
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(out.filePath("folder.prom")).isDir());
}

// A symbolic link to a regular file is followed: the file it names is
// replaced, the link stays.
TEST_F(PrometheusFile, ALinkToARegularFileIsFollowed)
{
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QFile target(out.filePath("target.prom"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    // The file path is a link to the empty target.
    ASSERT_TRUE(QFile::link(target.fileName(), file));
    const CliResult r =
        RunCli({"watch", "--port", line.Link(), "--count", "1", "--prometheus", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The link still names the target after the write, so the rename went to the target's path and
    // not to the link's.
    EXPECT_EQ(QFileInfo(file).symLinkTarget(), target.fileName());
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_TRUE(target.readAll().startsWith("# HELP tq2296e_up"));
}

// A file that cannot be written is said once, and the watch does not end as
// if all had gone well: here a folder put in the file's place after the
// watch started.
TEST_F(PrometheusFile, AFileThatCannotBeWrittenFailsTheWatch)
{
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QProcess watch;
    StartCli(watch, {"watch", "--port", line.Link(), "--interval", "20ms", "--prometheus", file});
    QByteArray err;
    // Waits for the first write. waitForReadyRead serves as a 20 ms pause that also wakes on
    // output.
    while (!QFileInfo(file).isFile() && watch.state() == QProcess::Running) {
        watch.waitForReadyRead(20);
    }
    // Held still while the file is swapped, so that no write comes between.
    const auto pid = static_cast<pid_t>(watch.processId());
    // SIGSTOP holds the watch still, so no write can fall between removing the file and making the
    // folder.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const bool swapped = QFile::remove(file) && QDir(out.path()).mkdir("tq2296e.prom");
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(swapped);
    // Reads standard error until its first full line, which is the write failure.
    while (!err.contains('\n') && watch.state() == QProcess::Running) {
        watch.waitForReadyRead(1000);
        err += watch.readAllStandardError();
    }
    // A few more readings, each failing the same way: said only once.
    const int lines = watch.readAllStandardOutput().count('\n');
    QByteArray more;
    while (more.count('\n') < 3 && watch.state() == QProcess::Running) {
        watch.waitForReadyRead(1000);
        more += watch.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    ASSERT_TRUE(watch.waitForFinished(30000));
    err += watch.readAllStandardError();
    EXPECT_EQ(watch.exitCode(), 1);
    EXPECT_TRUE(err.startsWith("tq2296e-cli: cannot write " + file.toUtf8())) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    // The readings keep being printed even though each write of the file fails.
    EXPECT_GT(lines + more.count('\n'), 0);
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST_F(PrometheusFile, AReaderNeverSeesHalfAFile)
{
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QProcess watch;
    StartCli(watch, {"watch", "--port", line.Link(), "--interval", "20ms", "--count", "40",
                     "--prometheus", file});
    int reads = 0;
    while (watch.state() != QProcess::NotRunning) {
        // A 1 ms wait that serves as the polling step while the watch runs its 40 readings.
        watch.waitForFinished(1);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            continue;  // not written yet
        }
        const QString text = QString::fromUtf8(f.readAll());
        ++reads;
        // Every read must start with the first HELP line and end with the last sample, the fault
        // reason with its final newline, because of the $ anchor. A partly written file would fail
        // one of these.
        ASSERT_TRUE(text.startsWith("# HELP tq2296e_up") &&
                    text.contains(QRegularExpression(
                        "\ntq2296e_failures_total\\{[^}]*reason=\"fault\"\\} 0\n$")))
            << "read " << reads << ":\n"
            << text.toStdString();
    }
    EXPECT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();
    EXPECT_GT(reads, 0);
}

// A free loopback port: bound once by us, then given up for the exporter.
quint16 FreePort()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port. The server closes when it goes out of scope,
    // which gives the port back.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString Scrape(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    // An empty result makes the caller's contains check fail, so it tries again.
    if (!s.waitForConnected(5000)) {
        return {};
    }
    // HTTP/1.0 makes the server close the connection after its reply. The loop reads until nothing
    // more arrives for 10 s.
    s.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    while (s.waitForReadyRead(10000)) {
        all += s.readAll();
    }
    // Picks up anything that came in together with the close.
    all += s.readAll();
    return QString::fromUtf8(all);
}

TEST_F(PrometheusFile, NodeExporterPublishesTheSensor)
{
    const QString exporter = QStringLiteral("/usr/bin/prometheus-node-exporter");
    // The skip names the package that make test installs.
    if (!QFileInfo(exporter).isExecutable()) {
        GTEST_SKIP() << exporter.toStdString()
                     << " is not installed (make test installs prometheus-node-exporter)";
    }
    ASSERT_TRUE(line.Start({"--address", "9"})) << line.sim.Error().toStdString();
    const CliResult r = RunCli({"watch", "--port", line.Link(), "--address", "9", "--count", "2",
                                "--interval", "50ms", "--prometheus", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const quint16 port = FreePort();
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    // Default collectors are disabled, so only the textfile collector reads the temporary folder
    // holding tq2296e.prom.
    node.start(exporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
                          "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + out.path()});
    ASSERT_TRUE(node.waitForStarted(10000));
    QString metrics;
    // The exporter needs a moment before it listens; try for up to a minute.
    for (int i = 0; i < 600 && node.state() == QProcess::Running; ++i) {
        metrics = Scrape(port);
        if (metrics.contains("tq2296e_")) {
            break;
        }
        QThread::msleep(100);
    }
    // Asked to stop first, and killed only if it does not end within 10 s.
    node.terminate();
    if (!node.waitForFinished(10000)) {
        node.kill();
        node.waitForFinished();
    }
    // The exporter prints the labels as address then port, the reverse of the file's order.
    const QString labels = QStringLiteral("{address=\"9\",port=\"%1\"}").arg(line.Link());
    // The exporter reprints the values: 25 and 60 without decimals. requests_total is 2 for the
    // two readings of the watch.
    for (const QString& sample :
         {"tq2296e_temperature_celsius" + labels + " 25",
          "tq2296e_humidity_percent" + labels + " 60", "tq2296e_sensor_fault" + labels + " 0",
          "tq2296e_requests_total" + labels + " 2", "tq2296e_up" + labels + " 1",
          "tq2296e_failures_total{address=\"9\",port=\"" + line.Link() + "\",reason=\"crc\"} 0"}) {
        EXPECT_TRUE(metrics.contains("\n" + sample + "\n"))
            << sample.toStdString() << "\nin:\n"
            << metrics.toStdString() << node.readAll().toStdString();
    }
}

}  // namespace
