// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/cli_timing.h"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/simulator_process.h"
#include "tools/bench/mbpoll_timing.h"
#include "tools/harness/counting_port.h"

namespace {

// 249 addresses scanned. A request is 8 bytes, and the reply to a two-register read is 9: address,
// function, count, 4 data bytes and 2 check bytes.
constexpr int kFirst = 1;
constexpr int kLast = 249;
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 9;
// 8N1: a start bit, eight data bits and a stop bit per byte.
constexpr double kByteSeconds = 10.0 / 9600.0;

// User and system time of the children this process has waited for.
double ChildrenCpuSeconds()
{
    // Zeroed, so a failing getrusage reads as no time.
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

}  // namespace

// Found next to the running program, not on PATH.
QString CliBesideMe()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tq2296e-cli"));
}

Timings CliReadRoundTrips(const QString& simulator, int n)
{
    Timings t;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    // The simulator serves a device in a temporary directory; if it fails to start, its error is
    // returned with no timings.
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")))) {
        t.error = sim.Error();
        return t;
    }
    // The device itself and the rate given, so that no comm.set beside the
    // program changes what is measured; address 1 and two registers are the
    // command's own.
    const QStringList args = {QStringLiteral("read"), QStringLiteral("--port"), sim.DevicePath(),
                              QStringLiteral("--baud"), QStringLiteral("9600")};
    // "address 1  temperature 25.00 °C  humidity 60.00 %RH  ok  2 ms"
    TimeProcessRuns(CliBesideMe(), args, n, &t, [](const QByteArray& out) {
        // A run counts only if both readings were printed.
        return out.contains("25.00") && out.contains("60.00");
    });
    return t;
}

ScanFigures CliScan(const QString& simulator, int timeoutMs, int defaultMs, int delayMs)
{
    ScanFigures s;
    // A timeout of 0 passes no --timeout, and the budget then assumes defaultMs.
    s.defaultTimeout = timeoutMs == 0;
    s.timeoutMs = s.defaultTimeout ? defaultMs : timeoutMs;
    s.delayMs = delayMs;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    QStringList options = {QStringLiteral("--pace")};
    // With no positive delay, the simulator answers as soon as it is paced.
    if (delayMs > 0) {
        options << QStringLiteral("--delay") << QString::number(delayMs);
    }
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")), options)) {
        s.error = sim.Error();
        return s;
    }
    QStringList args = {QStringLiteral("scan"),  QStringLiteral("--port"),
                        sim.DevicePath(),        QStringLiteral("--baud"),
                        QStringLiteral("9600"),  QStringLiteral("--from"),
                        QString::number(kFirst), QStringLiteral("--to"),
                        QString::number(kLast),  QStringLiteral("--json")};
    if (!s.defaultTimeout) {
        args << QStringLiteral("--timeout") << QStringLiteral("%1ms").arg(timeoutMs);
    }
    QProcess scan;
    // A null stdin, so the child cannot block on input.
    scan.setStandardInputFile(QProcess::nullDevice());
    // RUSAGE_CHILDREN covers only children already waited for, so the difference around
    // waitForFinished is this scan's CPU time.
    const double cpuBefore = ChildrenCpuSeconds();
    const std::int64_t start = NowNs();
    scan.start(CliBesideMe(), args);
    // Each address gets its timeout plus 100 ms, with 30 s on top. For a 200 ms timeout that is
    // 249 × 300 + 30000 = 104700 ms.
    const int limitMs = (kLast - kFirst + 1) * (s.timeoutMs + 100) + 30000;
    const bool done = scan.waitForFinished(limitMs);
    const std::int64_t end = NowNs();
    if (!done) {
        // Kill, then wait, so the child is reaped before returning.
        scan.kill();
        scan.waitForFinished(5000);
        s.error = QStringLiteral("the scan did not end within %1 s").arg(limitMs / 1000);
        return s;
    }
    s.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    s.seconds = static_cast<double>(end - start) / 1e9;
    const QByteArray out = scan.readAllStandardOutput();
    // Each listed sensor carries one "address": key in the JSON, and the rest of the 249 addresses
    // count as silent.
    s.found = static_cast<int>(out.count("\"address\":"));
    s.silent = kLast - kFirst + 1 - s.found;
    // Anything but a clean exit listing exactly address 1 is reported, along with the program's
    // output.
    if (scan.exitCode() != 0 || s.found != 1 || !out.contains("\"address\":1,")) {
        s.error = QStringLiteral("the scan listed %1 sensors (exit %2): %3")
                      .arg(s.found)
                      .arg(scan.exitCode())
                      .arg(QString::fromLocal8Bit(out + scan.readAllStandardError()).trimmed());
    }
    return s;
}

double ScanRequestLineSeconds(const ScanFigures& s)
{
    // For example, 248 silent addresses × 8 bytes × 10/9600 s gives about 2.067 s.
    return s.silent * kRequestBytes * kByteSeconds;
}

double ScanBudgetSeconds(const ScanFigures& s)
{
    // With a 100 ms timeout and no delay: 248 × 0.1 + 2.067 + 17 × 10/9600 ≈ 24.8 + 2.067 + 0.018
    // = 26.885 s.
    return s.silent * (s.timeoutMs / 1000.0) + ScanRequestLineSeconds(s) +
           s.found * ((kRequestBytes + kReplyBytes) * kByteSeconds + s.delayMs / 1000.0);
}
