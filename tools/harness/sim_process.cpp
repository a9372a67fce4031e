/*
 * Runs the simulator as a child process, takes the pseudo-terminal path from the first line of its
 * standard output, and ends it by terminate and then, if needed, kill. Start ends any earlier run
 * first, so one object serves one simulator at a time. SetEnvironment must come before Start to
 * have an effect. DevicePath and Error hold what the last Start found.
 */
#include "tools/harness/sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

namespace {

constexpr int kStartMs = 10000;

}  // namespace

SimProcess::~SimProcess()
{
    Stop();
}

bool SimProcess::Start(const QString& program, const QString& linkPath, const QStringList& options)
{
    Stop();
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output is read; standard error goes to the null device.
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, QStringList{QStringLiteral("--link"), linkPath} + options);
    if (!process_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(program, process_.errorString());
        return false;
    }
    // The simulator names its pseudo-terminal on one line once it is ready.
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Waits in 100 ms steps up to the ten-second limit, giving up early if the process has exited.
    while (!out.contains('\n') && clock.elapsed() < kStartMs) {
        if (process_.state() != QProcess::Running) {
            break;
        }
        process_.waitForReadyRead(100);
        out += process_.readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        error_ = QStringLiteral("the simulator did not come up");
        Stop();
        return false;
    }
    // Only the text before the first newline is the path; anything after it is dropped.
    device_ = QString::fromLocal8Bit(out.left(out.indexOf('\n'))).trimmed();
    return true;
}

void SimProcess::SetEnvironment(const QProcessEnvironment& env)
{
    process_.setProcessEnvironment(env);
}

QString SimProcess::DevicePath() const
{
    return device_;
}

QString SimProcess::Error() const
{
    return error_;
}

void SimProcess::Stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    // Five seconds for a graceful exit, then five more after a kill.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString SimulatorBesideMe()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tq2296e-sim"));
}
