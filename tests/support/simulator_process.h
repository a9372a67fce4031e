// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include "tests/support/layer_names.h"

namespace tq::test {

// tq2296e-sim run by a test: started on a pseudo-terminal with a link at a
// given path, always with --log so that a test can follow what the sensor
// did. The destructor stops it, so nothing is left running even when a test
// fails half-way.
class SimulatorProcess
{
public:
    SimulatorProcess();
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts the simulator with its link at linkPath and waits for its ready
    // line; false (with the reason in Error()) when it did not come up.
    bool Start(const QString& linkPath, const QStringList& options = {});
    // The same for a tool that runs the simulator for long: `program` with no
    // log, so that nothing grows while it runs; WaitForLog and Log see nothing.
    bool StartQuiet(const QString& program, const QString& linkPath,
                    const QStringList& options = {});
    // The environment of the next start (the benchmark preloads a timer).
    void SetEnvironment(const QProcessEnvironment& env);
    // The pseudo-terminal named by the last ready line.
    QString DevicePath() const;
    QString Error() const;

    // Spins the event loop until the sensor's log holds `text` at least
    // `times` times.
    bool WaitForLog(const QString& text, int times = 1, int timeoutMs = 10000);
    int LogCount(const QString& text);
    QString Log();
    // Spins the event loop until another ready line has come.
    bool WaitForReadyLine(int timeoutMs = 10000);

    bool Running() const;
    // Spins the event loop until the simulator has ended; its exit code then.
    bool WaitForExit(int timeoutMs = 10000);
    int ExitCode() const;
    // SIGTERM, and SIGKILL if that does not end it.
    void Stop();

private:
    bool Launch(const QString& program, const QStringList& args);
    void Collect();

    QProcess process_;
    QString log_;
    QStringList readyLines_;
    QString stdoutRest_;
    QString error_;
};

// The simulator's executable, as built.
QString SimulatorProgram();
// tq2296e-sim beside the running program (the tools are built into one folder).
QString SimulatorBesideMe();

}  // namespace tq::test
