// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/cli/cli_process.h"

#include "tests/support/monitor_site.h"

namespace tq::test {

// Points the process at CliProgram() with the given arguments and blocks only until it has
// started. The caller waits for the end and reads both output channels itself.
void StartCli(QProcess& process, const QStringList& args)
{
    process.setProgram(CliProgram());
    process.setArguments(args);
    process.start();
    process.waitForStarted();
}

// Runs the program to completion and gathers its exit status and output. The stdOut setting
// decides whether standard output is captured, sent to /dev/full, or closed before the program
// starts.
CliResult RunCli(const QStringList& args, int timeoutMs, StdOut stdOut)
{
    QProcess process;
    if (stdOut == StdOut::Closed) {
        process.setProgram(QStringLiteral("/bin/sh"));
        // The shell gets CliProgram() as $0 and the arguments as "$@". exec replaces the shell, so
        // the program inherits the closed descriptor 1 and its exit status is the program's own.
        process.setArguments(QStringList{"-c", "exec \"$0\" \"$@\" >&-", CliProgram()} + args);
        process.start();
        process.waitForStarted();
    } else {
        if (stdOut == StdOut::Full) {
            // Every write to /dev/full fails with "no space left", so the program sees a write
            // error on each output line.
            process.setStandardOutputFile(QStringLiteral("/dev/full"), QIODevice::Append);
        }
        StartCli(process, args);
    }
    CliResult r;
    r.finished = process.waitForFinished(timeoutMs);
    // If the timeout passes, the process is killed and reaped. finished stays false, which tells a
    // hang apart from an ordinary failure.
    if (!r.finished) {
        process.kill();
        process.waitForFinished();
    }
    // A crash or kill gives -1 instead of whatever exitCode() holds.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

bool SimLine::Start(const QStringList& options)
{
    // Fails if the temporary folder could not be made. Otherwise the simulator is started on the
    // COM1 path inside that folder.
    return dir_.isValid() && sim.Start(Link(), options);
}

QString SimLine::Link() const
{
    return dir_.filePath(QStringLiteral("COM1"));
}

QString SimLine::Folder() const
{
    return dir_.path();
}

}  // namespace tq::test
