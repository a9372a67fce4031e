// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/simulator_process.h"

#include <QCoreApplication>
#include <QDir>

#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"

namespace tq::test {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

}  // namespace

QString SimulatorProgram()
{
    // The build defines TQ2296E_SIM_PROGRAM as the path of the built simulator.
    return QStringLiteral(TQ2296E_SIM_PROGRAM);
}

QString SimulatorBesideMe()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tq2296e-sim"));
}

SimulatorProcess::SimulatorProcess() = default;

SimulatorProcess::~SimulatorProcess()
{
    Stop();
}

bool SimulatorProcess::Start(const QString& linkPath, const QStringList& options)
{
    return Launch(
        SimulatorProgram(),
        QStringList{QStringLiteral("--link"), linkPath, QStringLiteral("--log")} + options);
}

bool SimulatorProcess::StartQuiet(const QString& program, const QString& linkPath,
                                  const QStringList& options)
{
    process_.setStandardErrorFile(QProcess::nullDevice());
    return Launch(program, QStringList{QStringLiteral("--link"), linkPath} + options);
}

// Each launch clears the log, the ready lines and any partial stdout line, so nothing from an
// earlier run counts as this run's ready line or log text.
bool SimulatorProcess::Launch(const QString& program, const QStringList& args)
{
    Stop();
    log_.clear();
    readyLines_.clear();
    stdoutRest_.clear();
    error_.clear();
    process_.start(program, args);
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        error_ = QStringLiteral("cannot start ") + program + ": " + process_.errorString();
        return false;
    }
    // WaitForReadyLine counts only lines added after it is called; with the list just cleared,
    // that means the first stdout line.
    if (!WaitForReadyLine(kStartTimeoutMs)) {
        // Collect runs first so the error carries whatever stderr had already written.
        Collect();
        error_ = QStringLiteral("no ready line; log: ") + log_;
        Stop();
        return false;
    }
    return true;
}

void SimulatorProcess::SetEnvironment(const QProcessEnvironment& env)
{
    process_.setProcessEnvironment(env);
}

QString SimulatorProcess::DevicePath() const
{
    // A ready line is read as a device path, and the newest one wins because the simulator may
    // print another after a restart.
    return readyLines_.isEmpty() ? QString() : readyLines_.back();
}

QString SimulatorProcess::Error() const
{
    return error_;
}

void SimulatorProcess::Collect()
{
    log_ += QString::fromLocal8Bit(process_.readAllStandardError());
    stdoutRest_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
    // Only complete lines are moved into readyLines_; the text after the last newline waits in
    // stdoutRest_. For example, "a\nb" gives the line "a" and keeps "b".
    for (qsizetype nl; (nl = stdoutRest_.indexOf(QLatin1Char('\n'))) >= 0;) {
        readyLines_ << stdoutRest_.left(nl);
        stdoutRest_.remove(0, nl + 1);
    }
}

bool SimulatorProcess::WaitForLog(const QString& text, int times, int timeoutMs)
{
    // LogCount calls Collect, so each check of the predicate takes in stderr that has arrived
    // meanwhile.
    return SpinUntil([&] { return LogCount(text) >= times; }, timeoutMs);
}

int SimulatorProcess::LogCount(const QString& text)
{
    Collect();
    return static_cast<int>(log_.count(text));
}

QString SimulatorProcess::Log()
{
    Collect();
    return log_;
}

bool SimulatorProcess::WaitForReadyLine(int timeoutMs)
{
    Collect();
    // The count is taken after a Collect, so lines that were already buffered are not counted as
    // new.
    const qsizetype before = readyLines_.size();
    return SpinUntil(
               [&] {
                   Collect();
                   // The wait also ends when the process exits; the size check after SpinUntil
                   // then gives false if no line came.
                   return readyLines_.size() > before || !Running();
               },
               timeoutMs) &&
           readyLines_.size() > before;
}

bool SimulatorProcess::Running() const
{
    return process_.state() != QProcess::NotRunning;
}

bool SimulatorProcess::WaitForExit(int timeoutMs)
{
    const bool ended = SpinUntil([&] { return !Running(); }, timeoutMs);
    // Collect runs after the exit so output written just before ending is included.
    Collect();
    return ended;
}

int SimulatorProcess::ExitCode() const
{
    // A crash gives -1 rather than the exit code QProcess keeps for it.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void SimulatorProcess::Stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        process_.kill();
        process_.waitForFinished(kStopTimeoutMs);
    }
    // Collect runs after the process has ended so the output it wrote last is kept.
    Collect();
}

}  // namespace tq::test
