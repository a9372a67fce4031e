// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/wakeup_timing.h"

#include <algorithm>
#include <map>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/harness/counting_port.h"

namespace {

// The simulator's log line of each reply it wrote.
const QString kReplyLine = QStringLiteral(" reply  ");
// The window probe's line as it starts polling.
constexpr char kPollStart[] = "poll_start_ns=";

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct ThreadSample
{
    QString name;
    long long switches = 0;
    long long ns = 0;
};

// Every thread of `pid` now, by thread id.
std::map<long long, ThreadSample> Sample(qint64 pid)
{
    std::map<long long, ThreadSample> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadSample s;
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly) ||
            !sched.open(QIODevice::ReadOnly)) {
            continue;  // ended meanwhile
        }
        s.name = tid.toLongLong() == pid ? QStringLiteral("main")
                                         : QString::fromLocal8Bit(comm.readAll().trimmed());
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                s.switches = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        s.ns = sched.readAll().split(' ').value(0).toLongLong();
        out.emplace(tid.toLongLong(), s);
    }
    return out;
}

// One round of a master: what its threads did between two samples, set
// against the replies the simulator wrote between them.
struct Round
{
    QString error;
    std::vector<ThreadWakes> threads;
    long long transactions = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

Round Measure(qint64 pid, SimulatorProcess& sim, int seconds)
{
    Round r;
    const auto before = Sample(pid);
    const int repliesBefore = sim.LogCount(kReplyLine);
    const std::int64_t from = NowNs();
    Wait(seconds * 1000);
    const auto after = Sample(pid);
    const int repliesAfter = sim.LogCount(kReplyLine);
    r.seconds = static_cast<double>(NowNs() - from) / 1e9;
    r.transactions = repliesAfter - repliesBefore;
    long long ns = 0;
    for (const auto& [tid, s] : after) {
        // A thread started meanwhile did all it did within the span.
        const auto was = before.find(tid);
        const ThreadSample start = was != before.end() ? was->second : ThreadSample{};
        r.threads.push_back({s.name, s.switches - start.switches});
        ns += s.ns - start.ns;
    }
    r.cpuSeconds = static_cast<double>(ns) / 1e9;
    if (after.empty()) {
        r.error = QStringLiteral("the master ended early");
    } else if (r.transactions <= 0) {
        r.error = QStringLiteral("no transaction in the simulator's log");
    }
    return r;
}

// The window probe (this program again) polling on `platform`.
Round RunWindow(const QString& dir, SimulatorProcess& sim, const QString& platform,
                const QString& display, int seconds)
{
    Round r;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    probe.setProcessEnvironment(env);
    probe.setStandardInputFile(QProcess::nullDevice());
    // Two seconds more than measured: one to settle after polling starts,
    // one to spare at the end.
    probe.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--window-probe"), dir, QStringLiteral("0"), QString::number(seconds + 2)});
    QByteArray out;
    const std::int64_t deadline = NowNs() + 30'000'000'000LL;
    while (!out.contains(kPollStart) && probe.state() != QProcess::NotRunning &&
           NowNs() < deadline) {
        probe.waitForReadyRead(100);
        out += probe.readAllStandardOutput();
    }
    if (!out.contains(kPollStart)) {
        probe.kill();
        probe.waitForFinished(5000);
        r.error = QStringLiteral("the window probe did not start polling: ") +
                  QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        return r;
    }
    Wait(1000);
    r = Measure(probe.processId(), sim, seconds);
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        r.error = QStringLiteral("the window probe failed: ") +
                  QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    }
    return r;
}

Round RunMbpoll(const QString& device, SimulatorProcess& sim, int seconds)
{
    Round r;
    QProcess master;
    master.setStandardInputFile(QProcess::nullDevice());
    master.setStandardOutputFile(QProcess::nullDevice());
    master.setStandardErrorFile(QProcess::nullDevice());
    // Holding registers 0 and 1 (reference 1 of type 4), address 1, 9600
    // 8N1, every 50 ms until stopped.
    master.start(QStringLiteral("mbpoll"), {"-m", "rtu", "-a", "1", "-r", "1", "-c", "2", "-t", "4",
                                            "-b", "9600", "-P", "none", "-l", "50", device});
    if (!master.waitForStarted(5000)) {
        r.error = QStringLiteral("cannot start mbpoll");
        return r;
    }
    Wait(1000);  // past its start-up, as the window's
    r = Measure(master.processId(), sim, seconds);
    if (master.state() != QProcess::Running) {
        r.error = QStringLiteral("mbpoll ended early");
    }
    master.terminate();
    if (!master.waitForFinished(5000)) {
        master.kill();
        master.waitForFinished(5000);
    }
    return r;
}

void Add(WakeupTimes* total, const Round& r)
{
    if (!r.error.isEmpty()) {
        if (total->error.isEmpty()) {
            total->error = r.error;
        }
        return;
    }
    long long all = 0;
    for (const ThreadWakes& t : r.threads) {
        auto it = std::find_if(total->threads.begin(), total->threads.end(),
                               [&](const ThreadWakes& x) { return x.name == t.name; });
        if (it == total->threads.end()) {
            total->threads.push_back({t.name, 0});
            it = total->threads.end() - 1;
        }
        it->switches += t.switches;
        all += t.switches;
    }
    total->transactions += r.transactions;
    total->seconds += r.seconds;
    total->cpuSeconds += r.cpuSeconds;
    total->roundWakes.push_back(static_cast<double>(all) / static_cast<double>(r.transactions));
    total->roundShares.push_back(r.seconds > 0 ? r.cpuSeconds / r.seconds : 0);
}

// An X server of the benchmark's own, on the first free display.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            error_ = QStringLiteral("Xvfb is not installed");
            return;
        }
        process_.setStandardInputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        // It writes the display it took to standard output.
        process_.start(
            xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        QByteArray out;
        const std::int64_t deadline = NowNs() + 10'000'000'000LL;
        while (!out.contains('\n') && process_.state() != QProcess::NotRunning &&
               NowNs() < deadline) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) {
            error_ = QStringLiteral("Xvfb did not start");
            return;
        }
        display_ = QStringLiteral(":%1").arg(number);
    }
    ~VirtualDisplay()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString Display() const
    {
        return display_;
    }
    QString Error() const
    {
        return error_;
    }

private:
    QProcess process_;
    QString display_;
    QString error_;
};

}  // namespace

long long WakeupTimes::Switches() const
{
    long long n = 0;
    for (const ThreadWakes& t : threads) {
        n += t.switches;
    }
    return n;
}

WakeupFigures WakeupRounds(int seconds, int rounds)
{
    WakeupFigures f;
    f.seconds = seconds;
    f.rounds = std::max(1, rounds);
    QTemporaryDir dir;
    SimulatorProcess sim;  // with its log, which counts the replies
    if (!sim.Start(QDir(dir.path()).filePath(QStringLiteral("COM1")))) {
        f.xcb.error = f.offscreen.error = f.mbpoll.error = sim.Error();
        return f;
    }
    QFile settings(QDir(dir.path()).filePath(QStringLiteral("comm.set")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
        f.xcb.error = f.offscreen.error = f.mbpoll.error = QStringLiteral("cannot write comm.set");
        return f;
    }
    settings.close();
    const bool haveMbpoll = !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
    if (!haveMbpoll) {
        f.mbpoll.error = QStringLiteral("mbpoll is not installed");
    }
    const auto display = std::make_unique<VirtualDisplay>();
    if (!display->Error().isEmpty()) {
        f.xcb.error = display->Error();
    }
    for (int r = 0; r < f.rounds; ++r) {
        if (display->Error().isEmpty()) {
            Add(&f.xcb,
                RunWindow(dir.path(), sim, QStringLiteral("xcb"), display->Display(), seconds));
        }
        Add(&f.offscreen, RunWindow(dir.path(), sim, QStringLiteral("offscreen"), {}, seconds));
        if (haveMbpoll) {
            Add(&f.mbpoll, RunMbpoll(sim.DevicePath(), sim, seconds));
        }
    }
    return f;
}
