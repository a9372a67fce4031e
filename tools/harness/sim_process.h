#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The bundled sensor simulator, run as its own process on a pseudo-terminal
// with a link at a given path. Stopped by the destructor.
class SimProcess
{
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts `program` with --link linkPath and the options, and waits until
    // it names its pseudo-terminal; false with Error() when it did not.
    bool Start(const QString& program, const QString& linkPath, const QStringList& options = {});
    // The environment of the next Start (the benchmark preloads a timer).
    void SetEnvironment(const QProcessEnvironment& env);
    // The pseudo-terminal the simulator serves, e.g. /dev/pts/4.
    QString DevicePath() const;
    QString Error() const;
    void Stop();

private:
    QProcess process_;
    QString device_;
    QString error_;
};

// tq2296e-sim beside the running program.
QString SimulatorBesideMe();
