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

#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"
#include "cli/prometheus.h"

namespace {

using namespace tq::cli;
using namespace tq::test;

const char kOneReading[] = R"(# HELP tq2296e_temperature_celsius Temperature of the last reading.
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
# HELP tq2296e_requests_total Measurements asked for.
# TYPE tq2296e_requests_total counter
tq2296e_requests_total{port="COM3",address="7"} 3
# HELP tq2296e_failures_total Measurements that got no valid reply after their retries.
# TYPE tq2296e_failures_total counter
tq2296e_failures_total{port="COM3",address="7"} 2
)";

TEST(PrometheusText, OneReading)
{
    MetricsState s;
    s.port = "COM3";
    s.address = 7;
    s.last = tq::protocol::ReadingRecord{QDateTime::currentDateTime(), 7, 65336, 6000};
    s.responseMs = 12;
    s.requests = 3;
    s.failures = 2;
    EXPECT_EQ(PrometheusText(s).toStdString(), kOneReading);
}

TEST(PrometheusText, FaultAndNoReadingLeaveTheValuesOut)
{
    MetricsState s;
    s.port = "/dev/a\"b";
    s.requests = 1;
    s.failures = 1;
    const QString none = PrometheusText(s);
    EXPECT_FALSE(none.contains("\ntq2296e_temperature_celsius{")) << none.toStdString();
    EXPECT_FALSE(none.contains("\ntq2296e_sensor_fault{"));
    EXPECT_TRUE(none.contains(R"(tq2296e_failures_total{port="/dev/a\"b",address="1"} 1)"));

    s.last = tq::protocol::ReadingRecord{QDateTime::currentDateTime(), 1, 65535, 6000};
    const QString fault = PrometheusText(s);
    EXPECT_FALSE(fault.contains("\ntq2296e_temperature_celsius{")) << fault.toStdString();
    EXPECT_TRUE(
        fault.contains("\ntq2296e_humidity_percent{port=\"/dev/a\\\"b\",address=\"1\"} 60.00\n"));
    EXPECT_TRUE(fault.contains("\ntq2296e_sensor_fault{port=\"/dev/a\\\"b\",address=\"1\"} 1\n"));
}

// The response time varies from run to run; everything else is exact.
QString WithoutResponseTime(QString text)
{
    static const QRegularExpression rt(
        QStringLiteral("(tq2296e_response_seconds\\{[^}]*\\}) [0-9.]+"));
    return text.replace(rt, QStringLiteral("\\1 X"));
}

class PrometheusFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        file = out.filePath("tq2296e.prom");
    }
    SimLine line;
    QTemporaryDir out;
    QString file;
};

TEST_F(PrometheusFile, OneReadingFromWatch)
{
    ASSERT_TRUE(line.Start({"--temperature", "-200"})) << line.sim.Error().toStdString();
    const CliResult r = RunCli(
        {"watch", "--port", line.Link(), "--address", "1", "--count", "1", "--prometheus", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString expected = QString::fromUtf8(kOneReading);
    expected.replace("COM3", line.Link()).replace("address=\"7\"", "address=\"1\"");
    expected.replace("requests_total{port=\"" + line.Link() + "\",address=\"1\"} 3",
                     "requests_total{port=\"" + line.Link() + "\",address=\"1\"} 1");
    expected.replace("failures_total{port=\"" + line.Link() + "\",address=\"1\"} 2",
                     "failures_total{port=\"" + line.Link() + "\",address=\"1\"} 0");
    EXPECT_EQ(WithoutResponseTime(QString::fromUtf8(f.readAll())).toStdString(),
              WithoutResponseTime(expected).toStdString());
    // Only the file itself is left in the folder, no temporary beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"tq2296e.prom"});
}

TEST_F(PrometheusFile, AReaderNeverSeesHalfAFile)
{
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QProcess watch;
    StartCli(watch, {"watch", "--port", line.Link(), "--interval", "20ms", "--count", "40",
                     "--prometheus", file});
    int reads = 0;
    while (watch.state() != QProcess::NotRunning) {
        watch.waitForFinished(1);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            continue;  // not written yet
        }
        const QString text = QString::fromUtf8(f.readAll());
        ++reads;
        ASSERT_TRUE(text.startsWith("# HELP tq2296e_temperature_celsius") &&
                    text.contains(QRegularExpression("\ntq2296e_failures_total\\{[^}]*\\} 0\n$")))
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
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString Scrape(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000)) {
        return {};
    }
    s.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    while (s.waitForReadyRead(10000)) {
        all += s.readAll();
    }
    all += s.readAll();
    return QString::fromUtf8(all);
}

TEST_F(PrometheusFile, NodeExporterPublishesTheSensor)
{
    const QString exporter = QStringLiteral("/usr/bin/prometheus-node-exporter");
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
    node.terminate();
    if (!node.waitForFinished(10000)) {
        node.kill();
        node.waitForFinished();
    }
    const QString labels = QStringLiteral("{address=\"9\",port=\"%1\"}").arg(line.Link());
    for (const QString& sample :
         {"tq2296e_temperature_celsius" + labels + " 25",
          "tq2296e_humidity_percent" + labels + " 60", "tq2296e_sensor_fault" + labels + " 0",
          "tq2296e_requests_total" + labels + " 2", "tq2296e_failures_total" + labels + " 0"}) {
        EXPECT_TRUE(metrics.contains("\n" + sample + "\n"))
            << sample.toStdString() << "\nin:\n"
            << metrics.toStdString() << node.readAll().toStdString();
    }
}

}  // namespace
