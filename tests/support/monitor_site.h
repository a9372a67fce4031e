// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/mosquitto_broker.h"
// Every file of a test program that compares Qt text sees its printer:
// one without it would give the program a printer of characters.
#include "tests/support/qt_printers.h"

namespace tq::test {

// tq2296e-cli as built. A test program that runs it depends on its target.
QString CliProgram();

// A file a test writes whole (the test fails when it cannot), and one it
// reads (empty when it cannot be read).
void WriteText(const QString& path, const QString& text);
QString ReadText(const QString& path);

// The value of a textfile's sample, by metric and sensor name (and
// reason); empty when there is no such sample.
QString Sample(const QString& prom, const QString& metric, const QString& name,
               const QString& reason = {});

// `tq2296e-cli monitor` on a file of its own, stopped by SIGTERM (killed by
// the destructor if it still runs, so that a failed test leaves nothing).
class MonitorProcess
{
public:
    explicit MonitorProcess(QString conf) : conf_(std::move(conf)) {}
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    // The environment of the next start.
    void SetEnvironment(const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
    }
    // Writes `text` to the file and starts the monitor on it.
    void Start(const QString& text);
    void Signal(int signal);
    // SIGTERM; the exit status (-1: it did not end, or not by itself).
    int Stop();
    // SIGKILL, and waits for the end.
    void Kill();
    // Its standard error so far.
    QString Err();
    QString Conf() const
    {
        return conf_;
    }
    qint64 ProcessId() const
    {
        return process_.processId();
    }

private:
    QString conf_;
    QProcess process_;
    QString err_;
};

// A site's run: a folder, Debian's mosquitto on a loopback port of its own,
// and a monitor on the folder's monitor.conf.
class MonitorSiteTest : public ::testing::Test
{
protected:
    void SetUp() override;

    QString Path(const char* name) const
    {
        return dir_.filePath(QLatin1String(name));
    }
    // The [monitor] section with every output on: the textfile site.prom,
    // CSV files in csv/ and the broker.
    QString Outputs() const;

    QTemporaryDir dir_;
    MosquittoBroker broker_;
    MonitorProcess monitor_{dir_.filePath(QStringLiteral("monitor.conf"))};
};

// What a peer (the simulator, a pymodbus slave) did for one address, in
// order.
struct PeerHistory
{
    // Each request it was sent: "ok", "sensor fault", "no_reply",
    // "exception"; with retries there are more than readings.
    QStringList tries;
    // Each reading (a request with its retries) as the outputs say it.
    QStringList states;
    // The registers of each reply that held them.
    std::vector<std::pair<int, int>> words;
};

// What a stopped monitor left: the textfile, every message a subscriber to
// its topics had from before its start, the CSV folder, its log.
struct MonitorOutputs
{
    QString prom;
    QStringList mqtt;
    QString csvDir;
    QString err;
};

// Checks (with EXPECTs) that each output holds what `h` says sensor `name`
// (at `address` on `port`) did, reading for reading: the textfile's
// counters, one MQTT state message per reading with its registers and
// values, one CSV line per reply, the availability (offline from the
// start, then at the first reading and each change) and a down or up line in
// the log at each change. The monitor has stopped, so
// the textfile has no readings left and every sensor is down.
void ExpectReadingForReading(const MonitorOutputs& out, const QString& name, const QString& port,
                             int address, const PeerHistory& h);

}  // namespace tq::test
