// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/qt_printers.h"
#include "tests/support/simulator_process.h"

namespace tq::test {

// What one run of tq2296e-cli left.
struct CliResult
{
    int exitCode = -1;
    QString out;
    QString err;
    bool finished = false;
};

// Where the program's standard output goes.
enum class StdOut
{
    Captured,
    Full,    // /dev/full: every write fails for want of space (nothing is changed there)
    Closed,  // closed by the shell before the program starts (`>&-`)
};

// Runs tq2296e-cli with `args` to its end (generous timeout, a loaded machine).
CliResult RunCli(const QStringList& args, int timeoutMs = 120000, StdOut stdOut = StdOut::Captured);

// Starts tq2296e-cli without waiting for it.
void StartCli(QProcess& process, const QStringList& args);

// A simulator on a pseudo-terminal with a link in a folder of its own.
class SimLine
{
public:
    bool Start(const QStringList& options = {});
    QString Link() const;
    QString Folder() const;
    SimulatorProcess sim;

private:
    QTemporaryDir dir_;
};

}  // namespace tq::test
