// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/mbpoll_timing.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/harness/counting_port.h"

// The runs happen one after another, each in a fresh QProcess. Each timing spans start() to the
// end of waitForFinished, so every sample includes the program's start-up and exit.
void TimeProcessRuns(const QString& program, const QStringList& args, int n, Timings* t,
                     const std::function<bool(const QByteArray&)>& printedReadings)
{
    for (int i = 0; i < n; ++i) {
        QProcess process;
        // With standard input on the null device, a program that reads input gets end-of-file
        // instead of waiting for it.
        process.setStandardInputFile(QProcess::nullDevice());
        const std::int64_t start = NowNs();
        process.start(program, args);
        // A run still going after 10 s counts as lost, but whatever it printed so far is still
        // read.
        const bool done = process.waitForFinished(10000);
        const std::int64_t end = NowNs();
        const QByteArray out = process.readAllStandardOutput();
        if (done && process.exitCode() == 0 && printedReadings(out)) {
            t->ms.push_back(static_cast<double>(end - start) / 1e6);
        } else {
            ++t->lost;
            // Only the first failure's text is kept: its standard output followed by its standard
            // error, trimmed.
            if (t->error.isEmpty()) {
                t->error = QString::fromLocal8Bit(out + process.readAllStandardError()).trimmed();
            }
        }
    }
}

bool HaveMbpoll()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
}

Timings MbpollRoundTrips(const QString& simulator, int n)
{
    Timings t;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    // The simulator's device is named COM1 inside a temporary folder, which is removed when this
    // function returns.
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")))) {
        t.error = sim.Error();
        return t;
    }
    // Holding registers 0 and 1 (reference 1 of type 4), address 1, 9600 8N1, once.
    const QStringList args = {"-m", "rtu", "-a", "1",    "-r", "1",    "-c", "2",
                              "-t", "4",   "-b", "9600", "-P", "none", "-1", sim.DevicePath()};
    // It prints each register as "[1]: 2500".
    TimeProcessRuns(QStringLiteral("mbpoll"), args, n, &t, [](const QByteArray& out) {
        // A run counts only if both register values appear somewhere in what mbpoll printed.
        return out.contains("2500") && out.contains("6000");
    });
    return t;
}
