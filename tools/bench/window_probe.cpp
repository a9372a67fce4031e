// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/window_probe.h"

#include <cmath>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "form/polling.h"
#include "link/serial_port.h"
#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/harness/counting_port.h"
#include "tools/harness/percentiles.h"
#include "tools/harness/process_stats.h"
#include "ui/main_window.h"

using namespace tq::ui;

namespace {

constexpr int kPeriodMs = 50;

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Print(const char* key, double value)
{
    std::printf("%s=%.9g\n", key, value);
}

}  // namespace

int RunWindowProbe(const QString& programDir, int idleSeconds, int pollSeconds)
{
    SerialPort serial(programDir);
    CountingPort port(serial);
    port.keepRequestTimes = true;  // for the intervals between ticks
    int messages = 0;
    MainWindow window(port, programDir,
                      [&](const QString&, const QString&, MsgIcon) { ++messages; });
    window.show();
    for (int i = 0; i < 10000 && !(window.windowHandle() && window.windowHandle()->isExposed());
         ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QCoreApplication::processEvents();
    Print("shown_ns", static_cast<double>(NowNs()));
    std::fflush(stdout);

    // Idle: the window open, the port open, no polling.
    Wait(1000);
    double cpu = CpuSeconds();
    std::int64_t t = NowNs();
    Wait(idleSeconds * 1000);
    Print("idle_cpu_s", CpuSeconds() - cpu);
    Print("idle_s", static_cast<double>(NowNs() - t) / 1e9);
    Print("idle_rss_kib", static_cast<double>(ResidentKiB()));

    // Polling at 50 ms, started the way the operator starts it.
    const std::size_t first = port.requestTimes.size();
    const int handledBefore = port.wholeReplies;
    window.SetText(Field::txtTimerSet, QString::number(kPeriodMs));
    cpu = CpuSeconds();
    t = NowNs();
    // For a parent that follows the polling from outside (its wake-ups).
    Print("poll_start_ns", static_cast<double>(t));
    std::fflush(stdout);
    cmdOneM_Click(window);
    Wait(pollSeconds * 1000);
    cmdStopOnce_Click(window);
    Print("poll_cpu_s", CpuSeconds() - cpu);
    Print("poll_s", static_cast<double>(NowNs() - t) / 1e9);
    Wait(500);  // the last reply

    std::vector<double> deviation;
    double sum = 0;
    for (std::size_t i = first + 1; i < port.requestTimes.size(); ++i) {
        const double interval =
            static_cast<double>(port.requestTimes[i] - port.requestTimes[i - 1]) / 1e6;
        sum += interval;
        deviation.push_back(std::fabs(interval - kPeriodMs));
    }
    Print("sent", static_cast<double>(port.requestTimes.size() - first));
    Print("handled", port.wholeReplies - handledBefore);
    Print("interval_mean_ms", deviation.empty() ? 0 : sum / static_cast<double>(deviation.size()));
    Print("jitter_median_ms", Percentile(deviation, 50));
    Print("jitter_p99_ms", Percentile(deviation, 99));
    Print("jitter_max_ms", Percentile(deviation, 100));
    Print("poll_rss_kib", static_cast<double>(ResidentKiB()));
    Print("messages", messages);
    return 0;
}

WindowFigures ProbeWindow(const QString& simulator, int idleSeconds, int pollSeconds)
{
    WindowFigures f;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")))) {
        f.error = sim.Error();
        return f;
    }
    QFile settings(QDir(dir.path()).filePath(QStringLiteral("comm.set")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
        f.error = QStringLiteral("cannot write comm.set");
        return f;
    }
    settings.close();

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    probe.setStandardInputFile(QProcess::nullDevice());
    const std::int64_t launched = NowNs();
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--window-probe"), dir.path(), QString::number(idleSeconds),
                 QString::number(pollSeconds)});
    if (!probe.waitForFinished((idleSeconds + pollSeconds + 60) * 1000) || probe.exitCode() != 0) {
        f.error = QStringLiteral("the window probe failed: ") +
                  QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        return f;
    }
    QMap<QString, double> v;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            v.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toDouble());
        }
    }
    f.startUpMs = (v.value(QStringLiteral("shown_ns")) - static_cast<double>(launched)) / 1e6;
    f.idleSeconds = v.value(QStringLiteral("idle_s"));
    f.idleCpuSeconds = v.value(QStringLiteral("idle_cpu_s"));
    f.idleRssKiB = static_cast<long>(v.value(QStringLiteral("idle_rss_kib")));
    f.pollSeconds = v.value(QStringLiteral("poll_s"));
    f.pollCpuSeconds = v.value(QStringLiteral("poll_cpu_s"));
    f.sent = static_cast<int>(v.value(QStringLiteral("sent")));
    f.handled = static_cast<int>(v.value(QStringLiteral("handled")));
    f.intervalMeanMs = v.value(QStringLiteral("interval_mean_ms"));
    f.jitterMedianMs = v.value(QStringLiteral("jitter_median_ms"));
    f.jitterP99Ms = v.value(QStringLiteral("jitter_p99_ms"));
    f.jitterMaxMs = v.value(QStringLiteral("jitter_max_ms"));
    f.pollRssKiB = static_cast<long>(v.value(QStringLiteral("poll_rss_kib")));
    f.messages = static_cast<int>(v.value(QStringLiteral("messages")));
    return f;
}
