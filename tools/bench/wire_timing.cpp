// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/wire_timing.h"
#include "tests/support/layer_names.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/support/simulator_process.h"
#include "tools/bench/cli_timing.h"
#include "tools/bench/wire_record.h"
#include "tools/harness/counting_port.h"

namespace {

constexpr char kSimulator = 'S';
constexpr char kTool = 'T';
constexpr char kMbpoll = 'P';
constexpr char kCli = 'C';
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 9;

QString ShimPath()
{
    return QStringLiteral(TQ_WIRE_SHIM);
}

QProcessEnvironment ShimEnvironment(const QString& device, const QString& log, char who)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), ShimPath());
    env.insert(QStringLiteral("TQ_WIRE_DEVICE"), device);
    env.insert(QStringLiteral("TQ_WIRE_LOG"), log);
    env.insert(QStringLiteral("TQ_WIRE_WHO"), QString(QLatin1Char(who)));
    return env;
}

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processor time of another process so far: the scheduler's nanoseconds of
// each of its threads (/proc/PID/task/TID/schedstat), where there are; the
// tick-counted user and system time of /proc/PID/stat otherwise, which is
// only good to 10 ms or so, a fifth of what a master polling for 20 s uses.
double ProcessCpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double ns = 0;
    bool scheduler = false;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().split(' ');
            bool ok = false;
            const double onCpu = fields.value(0).toDouble(&ok);
            if (ok) {
                ns += onCpu;
                scheduler = true;
            }
        }
    }
    if (scheduler) {
        return ns / 1e9;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses: utime is the
    // 12th and stime the 13th of them.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// Processes that keep every core busy while they live.
class Spinners
{
public:
    explicit Spinners(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (p->waitForStarted(5000)) {
                procs_.push_back(std::move(p));
            }
        }
    }
    ~Spinners()
    {
        for (auto& p : procs_) {
            ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
            p->waitForFinished(5000);
        }
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

    int Count() const
    {
        return static_cast<int>(procs_.size());
    }

private:
    std::vector<std::unique_ptr<QProcess>> procs_;
};

std::vector<WireRecord> ReadLog(const QString& path)
{
    QFile file(path);
    std::vector<WireRecord> records;
    if (!file.open(QIODevice::ReadOnly)) {
        return records;
    }
    const QByteArray all = file.readAll();
    records.resize(static_cast<std::size_t>(all.size()) / sizeof(WireRecord));
    std::copy_n(all.constData(), records.size() * sizeof(WireRecord),
                reinterpret_cast<char*>(records.data()));
    std::stable_sort(records.begin(), records.end(),
                     [](const WireRecord& a, const WireRecord& b) { return a.ns < b.ns; });
    return records;
}

double Ms(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

// Follows each transaction of `master` through the log: its request write,
// the simulator's reads up to the request's last byte, the simulator's
// reply write, and the master's reads up to the reply's last byte. A
// transaction that breaks off is not counted; the next request starts anew.
void Split(const std::vector<WireRecord>& log, char master, WireTimes* t)
{
    enum class Step
    {
        Request,
        SimReads,
        SimWrites,
        MasterReads
    };
    Step step = Step::Request;
    std::int64_t written = 0;
    std::int64_t simHas = 0;
    std::int64_t simWrote = 0;
    int count = 0;
    // Only the simulator's records inside this master's rounds are its; a
    // transaction cut off at a round's end is not carried into the next.
    std::size_t span = 0;
    for (const WireRecord& r : log) {
        while (span < t->spans.size() && r.ns > t->spans[span].second) {
            ++span;
            step = Step::Request;
        }
        if (span == t->spans.size()) {
            break;
        }
        if (r.ns < t->spans[span].first || (r.who != master && r.who != kSimulator)) {
            continue;
        }
        if (r.who == master && r.kind == 'W') {
            ++t->requests;
            step = Step::SimReads;
            written = r.ns;
            count = 0;
            continue;
        }
        switch (step) {
            case Step::Request:
                break;
            case Step::SimReads:
                if (r.who == kSimulator && r.kind == 'R') {
                    count += r.bytes;
                    if (count >= kRequestBytes) {
                        simHas = r.ns;
                        step = Step::SimWrites;
                    }
                }
                break;
            case Step::SimWrites:
                if (r.who == kSimulator && r.kind == 'W') {
                    simWrote = r.ns;
                    count = 0;
                    step = Step::MasterReads;
                }
                break;
            case Step::MasterReads:
                if (r.who == master && r.kind == 'R') {
                    count += r.bytes;
                    if (count >= kReplyBytes) {
                        t->roundTripMs.push_back(Ms(r.ns - written));
                        t->requestWayMs.push_back(Ms(simHas - written));
                        t->simulatorMs.push_back(Ms(simWrote - simHas));
                        t->replyWayMs.push_back(Ms(r.ns - simWrote));
                        step = Step::Request;
                    }
                }
                break;
        }
    }
}

WireTimes RunTool(const QString& dir, const QString& device, const QString& log, int seconds)
{
    WireTimes t;
    QProcess probe;
    QProcessEnvironment env = ShimEnvironment(device, log, kTool);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--window-probe"), dir, QStringLiteral("0"), QString::number(seconds)});
    if (!probe.waitForFinished((seconds + 60) * 1000) || probe.exitCode() != 0) {
        t.error = QStringLiteral("the window probe failed: ") +
                  QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        return t;
    }
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        if (line.startsWith("poll_cpu_s=")) {
            t.cpuSeconds = line.mid(11).toDouble();
        } else if (line.startsWith("poll_s=")) {
            t.seconds = line.mid(7).toDouble();
        }
    }
    return t;
}

// A polling master in a process of its own with its output discarded, timed
// from one second after its start (past its start-up, like the window's
// figure) and stopped with SIGTERM.
WireTimes RunPoller(const QString& program, const QStringList& args, const QString& device,
                    const QString& log, char who, int seconds)
{
    WireTimes t;
    QProcess master;
    master.setProcessEnvironment(ShimEnvironment(device, log, who));
    master.setStandardInputFile(QProcess::nullDevice());
    master.setStandardOutputFile(QProcess::nullDevice());
    master.setStandardErrorFile(QProcess::nullDevice());
    master.start(program, args);
    if (!master.waitForStarted(5000)) {
        t.error = QStringLiteral("cannot start %1").arg(program);
        return t;
    }
    Wait(1000);
    const qint64 pid = master.processId();
    const double cpuBefore = ProcessCpuSeconds(pid);
    const std::int64_t start = NowNs();
    Wait(seconds * 1000);
    t.cpuSeconds = ProcessCpuSeconds(pid) - cpuBefore;
    t.seconds = static_cast<double>(NowNs() - start) / 1e9;
    if (master.state() != QProcess::Running) {
        t.error = QStringLiteral("%1 ended early").arg(QFileInfo(program).fileName());
    }
    master.terminate();
    if (!master.waitForFinished(5000)) {
        master.kill();
        master.waitForFinished(5000);
    }
    return t;
}

WireTimes RunMbpoll(const QString& device, const QString& log, int seconds)
{
    // Holding registers 0 and 1 (reference 1 of type 4), address 1, 9600 8N1,
    // every 50 ms until stopped.
    return RunPoller(QStringLiteral("mbpoll"),
                     {"-m", "rtu", "-a", "1", "-r", "1", "-c", "2", "-t", "4", "-b", "9600", "-P",
                      "none", "-l", "50", device},
                     device, log, kMbpoll, seconds);
}

WireTimes RunCli(const QString& device, const QString& log, int seconds)
{
    // The same two registers at address 1 (the command's default), 9600 8N1,
    // every 50 ms until stopped; text output, as a script would read it.
    return RunPoller(
        CliBesideMe(),
        {QStringLiteral("watch"), QStringLiteral("--interval"), QStringLiteral("50ms"),
         QStringLiteral("--port"), device, QStringLiteral("--baud"), QStringLiteral("9600")},
        device, log, kCli, seconds);
}

// Runs one round of a master and adds it to what its earlier rounds gave.
template <typename Run>
void AddRound(WireTimes* total, Run run)
{
    const std::int64_t from = NowNs();
    const WireTimes round = run();
    const std::int64_t to = NowNs();
    if (!round.error.isEmpty()) {
        if (total->error.isEmpty()) {
            total->error = round.error;
        }
        return;
    }
    total->cpuSeconds += round.cpuSeconds;
    total->seconds += round.seconds;
    total->roundShares.push_back(round.seconds > 0 ? round.cpuSeconds / round.seconds : 0);
    total->spans.emplace_back(from, to);
}

}  // namespace

bool HaveWireShim()
{
    return QFileInfo::exists(ShimPath()) &&
           !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
}

WireFigures WireRoundTrips(const QString& simulator, int seconds, int rounds, bool loaded,
                           bool window)
{
    WireFigures f;
    f.loaded = loaded;
    QTemporaryDir dir;
    const QString log = QDir(dir.path()).filePath(QStringLiteral("wire.log"));
    tq::test::SimulatorProcess sim;
    // Every pseudo-terminal master has the device number of /dev/ptmx.
    sim.SetEnvironment(ShimEnvironment(QStringLiteral("/dev/ptmx"), log, kSimulator));
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")))) {
        f.tool.error = f.mbpoll.error = f.cli.error = sim.Error();
        return f;
    }
    QFile settings(QDir(dir.path()).filePath(QStringLiteral("comm.set")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
        f.tool.error = f.mbpoll.error = f.cli.error = QStringLiteral("cannot write comm.set");
        return f;
    }
    settings.close();
    std::unique_ptr<Spinners> spinners;
    if (loaded) {
        spinners = std::make_unique<Spinners>(
            static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        f.spinners = spinners->Count();
    }
    if (!window) {
        f.tool.error = QStringLiteral("left out of this run");
    }
    const QString device = sim.DevicePath();
    for (int r = 0; r < std::max(1, rounds); ++r) {
        if (window) {
            AddRound(&f.tool, [&] { return RunTool(dir.path(), device, log, seconds); });
        }
        AddRound(&f.mbpoll, [&] { return RunMbpoll(device, log, seconds); });
        AddRound(&f.cli, [&] { return RunCli(device, log, seconds); });
    }
    spinners.reset();
    sim.Stop();

    const std::vector<WireRecord> records = ReadLog(log);
    Split(records, kTool, &f.tool);
    Split(records, kMbpoll, &f.mbpoll);
    Split(records, kCli, &f.cli);
    for (WireTimes* t : {&f.tool, &f.mbpoll, &f.cli}) {
        if (t->error.isEmpty() && t->roundTripMs.empty()) {
            t->error = QStringLiteral("no transaction in the log");
        }
    }
    return f;
}
