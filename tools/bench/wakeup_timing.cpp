// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/wakeup_timing.h"

#include <algorithm>
#include <cstring>
#include <functional>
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

using Samples = std::map<long long, ThreadSample>;

// Every thread of `pid` now, by thread id, into `out`; its first thread named
// `mainName`, or by its program where that is empty.
void SampleInto(qint64 pid, const QString& mainName, Samples* out)
{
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
        const QString own = QString::fromLocal8Bit(comm.readAll().trimmed());
        s.name = tid.toLongLong() == pid && !mainName.isEmpty() ? mainName : own;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                s.switches = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        s.ns = sched.readAll().split(' ').value(0).toLongLong();
        out->emplace(tid.toLongLong(), s);
    }
}

Samples Sample(qint64 pid)
{
    Samples out;
    SampleInto(pid, QStringLiteral("main"), &out);
    return out;
}

// The processes `pid` has started, and theirs, now (from each process's
// parent in /proc/N/stat, which every kernel has).
std::vector<qint64> Descendants(qint64 pid)
{
    std::map<qint64, std::vector<qint64>> children;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 n = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "PID (COMM) STATE PPID ...": the program's name may hold blanks
        // and brackets, so the fields are counted from its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children[fields.at(1).toLongLong()].push_back(n);
        }
    }
    std::vector<qint64> out;
    std::vector<qint64> todo{pid};
    while (!todo.empty()) {
        const qint64 p = todo.back();
        todo.pop_back();
        for (const qint64 c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

// Every thread of `pid` and of all its descendants, each process's first
// thread named by its program.
Samples SampleTree(qint64 pid)
{
    Samples out;
    SampleInto(pid, {}, &out);
    for (const qint64 child : Descendants(pid)) {
        SampleInto(child, {}, &out);
    }
    return out;
}

// All the processor time of `pid`'s threads so far, in nanoseconds.
long long ProcessNs(qint64 pid)
{
    Samples s;
    SampleInto(pid, {}, &s);
    long long ns = 0;
    for (const auto& [tid, t] : s) {
        ns += t.ns;
    }
    return ns;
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
    double xServerCpuSeconds = 0;
};

// `sample` takes the master's threads; `xServer` is the X server it draws
// on, 0 for none.
Round Measure(const std::function<Samples()>& sample, SimulatorProcess& sim, int seconds,
              qint64 xServer = 0)
{
    Round r;
    const auto before = sample();
    const long long xBefore = xServer > 0 ? ProcessNs(xServer) : 0;
    const int repliesBefore = sim.LogCount(kReplyLine);
    const std::int64_t from = NowNs();
    Wait(seconds * 1000);
    const auto after = sample();
    const long long xAfter = xServer > 0 ? ProcessNs(xServer) : 0;
    const int repliesAfter = sim.LogCount(kReplyLine);
    r.seconds = static_cast<double>(NowNs() - from) / 1e9;
    r.transactions = repliesAfter - repliesBefore;
    r.xServerCpuSeconds = static_cast<double>(xAfter - xBefore) / 1e9;
    long long ns = 0;
    for (const auto& [tid, s] : after) {
        // A thread started meanwhile did all it did within the span.
        const auto was = before.find(tid);
        const ThreadSample start = was != before.end() ? was->second : ThreadSample{};
        r.threads.push_back(
            {s.name, s.switches - start.switches, static_cast<double>(s.ns - start.ns) / 1e9});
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

Round Measure(qint64 pid, SimulatorProcess& sim, int seconds, qint64 xServer = 0)
{
    return Measure([pid] { return Sample(pid); }, sim, seconds, xServer);
}

// The window probe (this program again) polling on `platform`.
Round RunWindow(const QString& dir, SimulatorProcess& sim, const QString& platform,
                const QString& display, qint64 xServer, int seconds)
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
    r = Measure(probe.processId(), sim, seconds, xServer);
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        r.error = QStringLiteral("the window probe failed: ") +
                  QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    }
    return r;
}

// Holding registers 0 and 1 (reference 1 of type 4), address 1, 9600 8N1,
// every 50 ms until stopped.
QStringList MbpollArgs(const QString& device)
{
    return {"-m", "rtu", "-a",   "1",  "-r",   "1",  "-c", "2",   "-t",
            "4",  "-b",  "9600", "-P", "none", "-l", "50", device};
}

void Stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

Round RunMbpoll(const QString& device, SimulatorProcess& sim, int seconds)
{
    Round r;
    QProcess master;
    master.setStandardInputFile(QProcess::nullDevice());
    master.setStandardOutputFile(QProcess::nullDevice());
    master.setStandardErrorFile(QProcess::nullDevice());
    master.start(QStringLiteral("mbpoll"), MbpollArgs(device));
    if (!master.waitForStarted(5000)) {
        r.error = QStringLiteral("cannot start mbpoll");
        return r;
    }
    Wait(1000);  // past its start-up, as the window's
    r = Measure(master.processId(), sim, seconds);
    if (master.state() != QProcess::Running) {
        r.error = QStringLiteral("mbpoll ended early");
    }
    Stop(master);
    return r;
}

// The xterm's title, by which its window is found on the display.
const QString kXtermTitle = QStringLiteral("tq2296e-bench mbpoll");
// Its font: a monospaced face through Xft (FreeType in the client, as Qt
// draws the window's text), at the window's own 9 points.
const QString kXtermFace = QStringLiteral("DejaVu Sans Mono");
constexpr int kXtermPoints = 9;
constexpr int kXtermLines = 24;
// xterm's inner border around the text, in pixels (its default).
constexpr int kXtermBorder = 2;

struct Picture
{
    QString error;
    int width = 0;
    int height = 0;
    int linesWithText = 0;  // of kXtermLines
};

// What the window titled `title` on `display` shows now: xwd's dump of its
// pixels (which xwd can only take of a window that is mapped and viewable),
// each line of text counted where any pixel differs from the background in
// the window's corner.
Picture Look(const QString& display, const QString& title)
{
    Picture p;
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    if (xwd.isEmpty()) {
        p.error = QStringLiteral("xwd is not installed");
        return p;
    }
    QProcess dump;
    dump.setStandardInputFile(QProcess::nullDevice());
    dump.start(xwd, {QStringLiteral("-silent"), QStringLiteral("-display"), display,
                     QStringLiteral("-name"), title});
    if (!dump.waitForFinished(10000) || dump.exitCode() != 0) {
        p.error = QStringLiteral("the xterm's window is not shown: ") +
                  QString::fromLocal8Bit(dump.readAllStandardError()).trimmed();
        return p;
    }
    const QByteArray image = dump.readAllStandardOutput();
    // The file's header: 25 unsigned 32-bit fields, most significant byte
    // first, then the window's name; then the colour map's entries of 12
    // bytes each; then the pixels, line by line.
    const auto field = [&](int i) -> qint64 {
        if (image.size() < 4 * (i + 1)) {
            return -1;
        }
        const auto* b = reinterpret_cast<const unsigned char*>(image.constData()) + 4 * i;
        return (qint64{b[0]} << 24) | (qint64{b[1]} << 16) | (qint64{b[2]} << 8) | qint64{b[3]};
    };
    const qint64 headerSize = field(0);
    const qint64 format = field(2);
    const qint64 width = field(4);
    const qint64 height = field(5);
    const qint64 bitsPerPixel = field(11);
    const qint64 bytesPerLine = field(12);
    const qint64 colours = field(19);
    const qint64 frame = field(24);  // the window's own border, in the dump too
    const qint64 start = headerSize + 12 * colours;
    // ZPixmap (2), whole bytes per pixel.
    if (format != 2 || bitsPerPixel % 8 != 0 || bitsPerPixel <= 0 || frame < 0 ||
        width <= 2 * frame || height <= 2 * frame || bytesPerLine < width * bitsPerPixel / 8 ||
        start < 100 || image.size() < start + bytesPerLine * height) {
        p.error = QStringLiteral("cannot read xwd's dump of the xterm's window");
        return p;
    }
    p.width = static_cast<int>(width - 2 * frame);
    p.height = static_cast<int>(height - 2 * frame);
    const int bytes = static_cast<int>(bitsPerPixel / 8);
    // The inside of the window, from its top left pixel, which is xterm's
    // inner border and so of the background's colour.
    const char* pixels = image.constData() + start + frame * bytesPerLine + frame * bytes;
    const QByteArray background(pixels, bytes);
    const int lineHeight = (p.height - 2 * kXtermBorder) / kXtermLines;
    if (lineHeight <= 0) {
        p.error = QStringLiteral("the xterm's window is too small");
        return p;
    }
    for (int line = 0; line < kXtermLines; ++line) {
        bool ink = false;
        for (int y = kXtermBorder + line * lineHeight;
             !ink && y < kXtermBorder + (line + 1) * lineHeight; ++y) {
            const char* row = pixels + y * bytesPerLine;
            for (int x = 0; !ink && x < p.width; ++x) {
                ink = std::memcmp(row + x * bytes, background.constData(), bytes) != 0;
            }
        }
        p.linesWithText += ink ? 1 : 0;
    }
    return p;
}

// mbpoll -l 50 as a user watches it: in an xterm on the benchmark's X
// server, which shows each reading as it comes. The xterm runs mbpoll itself
// (-e, no shell between), mapped at the screen's corner where nothing covers
// it; its threads and those of every process under it are counted.
Round RunXterm(const QString& device, SimulatorProcess& sim, const QString& display, qint64 xServer,
               int seconds, Picture* picture)
{
    Round r;
    QProcess term;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // UTF-8 in xterm itself, so that it starts no luit between it and mbpoll.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    term.setProcessEnvironment(env);
    term.setStandardInputFile(QProcess::nullDevice());
    term.setStandardOutputFile(QProcess::nullDevice());
    term.setStandardErrorFile(QProcess::nullDevice());
    QStringList args = {QStringLiteral("-T"),        kXtermTitle,
                        QStringLiteral("-geometry"), QStringLiteral("80x%1+0+0").arg(kXtermLines),
                        QStringLiteral("-fa"),       kXtermFace,
                        QStringLiteral("-fs"),       QString::number(kXtermPoints),
                        QStringLiteral("-e"),        QStringLiteral("mbpoll")};
    args += MbpollArgs(device);
    term.start(QStringLiteral("xterm"), args);
    if (!term.waitForStarted(5000)) {
        r.error = QStringLiteral("cannot start xterm");
        return r;
    }
    Wait(1000);  // past their start-up, as the others'
    const qint64 pid = term.processId();
    const auto sample = [pid] { return SampleTree(pid); };
    const Samples first = sample();
    const bool polling = std::any_of(first.begin(), first.end(), [](const auto& t) {
        return t.second.name == QLatin1String("mbpoll");
    });
    if (!polling) {
        Stop(term);
        r.error = QStringLiteral("xterm did not start mbpoll");
        return r;
    }
    r = Measure(sample, sim, seconds, xServer);
    *picture = Look(display, kXtermTitle);
    if (term.state() != QProcess::Running) {
        r.error = QStringLiteral("the xterm ended early");
    } else if (!picture->error.isEmpty()) {
        r.error = picture->error;
    } else if (picture->linesWithText < kXtermLines / 2) {
        r.error = QStringLiteral("the xterm's window showed text on %1 of its %2 lines")
                      .arg(picture->linesWithText)
                      .arg(kXtermLines);
    }
    Stop(term);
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
            total->threads.push_back({t.name, 0, 0});
            it = total->threads.end() - 1;
        }
        it->switches += t.switches;
        it->cpuSeconds += t.cpuSeconds;
        all += t.switches;
    }
    total->transactions += r.transactions;
    total->seconds += r.seconds;
    total->cpuSeconds += r.cpuSeconds;
    total->xServerCpuSeconds += r.xServerCpuSeconds;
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
    qint64 Pid() const
    {
        return process_.processId();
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
        f.xcb.error = f.offscreen.error = f.mbpoll.error = f.xterm.error = sim.Error();
        return f;
    }
    QFile settings(QDir(dir.path()).filePath(QStringLiteral("comm.set")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
        f.xcb.error = f.offscreen.error = f.mbpoll.error = f.xterm.error =
            QStringLiteral("cannot write comm.set");
        return f;
    }
    settings.close();
    const bool haveMbpoll = !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
    if (!haveMbpoll) {
        f.mbpoll.error = f.xterm.error = QStringLiteral("mbpoll is not installed");
    }
    const bool haveXterm = !QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty();
    if (!haveXterm && f.xterm.error.isEmpty()) {
        f.xterm.error = QStringLiteral("xterm is not installed");
    }
    const auto display = std::make_unique<VirtualDisplay>();
    if (!display->Error().isEmpty()) {
        f.xcb.error = display->Error();
        if (f.xterm.error.isEmpty()) {
            f.xterm.error = display->Error();
        }
    }
    const bool onX = display->Error().isEmpty();
    QStringList shown;
    Picture picture;
    for (int r = 0; r < f.rounds; ++r) {
        if (onX) {
            Add(&f.xcb, RunWindow(dir.path(), sim, QStringLiteral("xcb"), display->Display(),
                                  display->Pid(), seconds));
        }
        Add(&f.offscreen, RunWindow(dir.path(), sim, QStringLiteral("offscreen"), {}, 0, seconds));
        if (haveMbpoll) {
            Add(&f.mbpoll, RunMbpoll(sim.DevicePath(), sim, seconds));
        }
        if (haveMbpoll && haveXterm && onX) {
            picture = Picture{};
            Add(&f.xterm, RunXterm(sim.DevicePath(), sim, display->Display(), display->Pid(),
                                   seconds, &picture));
            shown << QString::number(picture.linesWithText);
        }
    }
    if (!shown.isEmpty()) {
        f.xtermPicture = QStringLiteral("%1 × %2 pixels, text on %3 of its %4 lines")
                             .arg(picture.width)
                             .arg(picture.height)
                             .arg(shown.join(QStringLiteral(", ")))
                             .arg(kXtermLines);
    }
    return f;
}
