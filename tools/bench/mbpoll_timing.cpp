#include "tools/bench/mbpoll_timing.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/harness/counting_port.h"

bool HaveMbpoll()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
}

Timings MbpollRoundTrips(const QString& simulator, int n)
{
    Timings t;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")))) {
        t.error = sim.Error();
        return t;
    }
    // Holding registers 0 and 1 (reference 1 of type 4), address 1, 9600 8N1, once.
    const QStringList args = {"-m", "rtu", "-a", "1",    "-r", "1",    "-c", "2",
                              "-t", "4",   "-b", "9600", "-P", "none", "-1", sim.DevicePath()};
    for (int i = 0; i < n; ++i) {
        QProcess mbpoll;
        mbpoll.setStandardInputFile(QProcess::nullDevice());
        const std::int64_t start = NowNs();
        mbpoll.start(QStringLiteral("mbpoll"), args);
        const bool done = mbpoll.waitForFinished(10000);
        const std::int64_t end = NowNs();
        const QByteArray out = mbpoll.readAllStandardOutput();
        // It prints each register as "[1]: 2500".
        if (done && mbpoll.exitCode() == 0 && out.contains("2500") && out.contains("6000")) {
            t.ms.push_back(static_cast<double>(end - start) / 1e6);
        } else {
            ++t.lost;
            if (t.error.isEmpty()) {
                t.error = QString::fromLocal8Bit(out + mbpoll.readAllStandardError()).trimmed();
            }
        }
    }
    return t;
}
