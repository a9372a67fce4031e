// SPDX-License-Identifier: GPL-3.0-or-later
// A recording process killed while it polls: the file holds every reply the
// sensor sent but at most the last, each as a whole line.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"

namespace {

// A killed process leaves its port's lock file behind. Later opens would see
// it is stale, but the test leaves nothing behind of what it killed.
void RemoveLockOf(qint64 pid, const QString& device)
{
    QString name = device;
    name.remove(0, QStringLiteral("/dev/").size()).replace(QLatin1Char('/'), QLatin1Char('_'));
    QFile lock(QStringLiteral("/var/lock/LCK..") + name);
    if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == pid) {
        lock.remove();
    }
}

TEST(E2eRecording, KilledWhilePollingLosesAtMostTheLastLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimulatorProcess sensor;
    ASSERT_TRUE(sensor.Start(dir.filePath(QStringLiteral("COM1")))) << sensor.Error().toStdString();
    QFile settings(dir.filePath(QStringLiteral("comm.set")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("1,9600\r\n");
    settings.close();

    const QString csv = dir.filePath(QStringLiteral("readings.csv"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(TQ2296E_RECORDING_CHILD), {dir.path(), csv});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(sensor.WaitForLog(QStringLiteral("reply  "), 40, 60000))
        << sensor.Log().toStdString();
    const qint64 pid = child.processId();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    RemoveLockOf(pid, sensor.DevicePath());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // A request that reached the sensor before the kill is still answered.
    SpinUntil(
        [&] {
            return sensor.LogCount(QStringLiteral("request")) ==
                   sensor.LogCount(QStringLiteral("reply  "));
        },
        5000);
    const int replies = sensor.LogCount(QStringLiteral("reply  "));

    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QList<QByteArray> lines = text.split('\n');
    // What follows the last line end is at most a line cut short.
    lines.removeLast();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeFirst(),
              "time,address,temperature,humidity,raw_temperature,raw_humidity,state");
    const QRegularExpression whole(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,1,25\.00,60\.00,2500,6000,ok$)"));
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(lines.size() == replies || lines.size() == replies - 1)
        << lines.size() << " lines for " << replies << " replies";
}

}  // namespace
