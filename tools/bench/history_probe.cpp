// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/history_probe.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QMap>
#include <QPaintEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "link/serial_port.h"
#include "protocol/crc.h"
#include "tests/support/layer_names.h"
#include "tools/bench/pty_pair.h"
#include "tools/harness/counting_port.h"
#include "tools/harness/percentiles.h"
#include "tools/harness/process_stats.h"
#include "ui/history_window.h"
#include "ui/main_window.h"

using namespace tq::ui;

namespace {

constexpr int kPeriodMs = 50;
constexpr int kRequestLength = 8;
constexpr int kReplyTimeoutMs = 1000;
// Back-to-back queries give up after this many unanswered in a row.
constexpr int kMaxLost = 100;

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

int Fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

bool Exposed(QWidget& w)
{
    return w.windowHandle() && w.windowHandle()->isExposed();
}

void AwaitExposed(QWidget& w)
{
    for (int i = 0; i < 10000 && !Exposed(w); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QCoreApplication::processEvents();
}

// The sensor on the master side of the pseudo-terminal, on a thread of its
// own so that it answers at once whatever the window's thread is doing. It
// notes the time just before it writes each reply; a reply is the two
// measurement registers of whichever address and function were asked.
class Sensor
{
public:
    explicit Sensor(PtyPair& line) : line_(line), thread_([this] { Run(); }) {}
    ~Sensor()
    {
        stop_ = true;
        thread_.join();
    }
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    std::int64_t LastWritten() const
    {
        return lastWritten_;
    }
    int Replies() const
    {
        return replies_;
    }
    // The processor time of the sensor's thread, to leave out of the
    // program's.
    double CpuSeconds()
    {
        clockid_t clock{};
        timespec t{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &t) != 0) {
            return 0;
        }
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

private:
    void Run()
    {
        QByteArray request;
        while (!stop_) {
            request += line_.Read(kRequestLength - static_cast<int>(request.size()), 50);
            if (request.size() < kRequestLength) {
                continue;
            }
            QByteArray reply = request.left(2) + QByteArray::fromHex("0409C41770");
            const std::uint16_t crc = Crc16Of(reply);
            reply.append(static_cast<char>(crc & 0xFF));
            reply.append(static_cast<char>(crc >> 8));
            request.clear();
            lastWritten_ = NowNs();
            if (line_.Write(reply)) {
                ++replies_;
            }
        }
    }

    PtyPair& line_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> lastWritten_{0};
    std::atomic<int> replies_{0};
    std::thread thread_;
};

// Counts what a widget paints: paint events and the area of their regions.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
                area += static_cast<double>(r.width()) * r.height();
            }
        }
        return QObject::eventFilter(watched, event);
    }
    int paints = 0;
    double area = 0;
};

// A line of /proc/self/status in KiB ("RssAnon", "RssFile"); -1 if none.
long StatusKiB(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& l : status.readAll().split('\n')) {
        if (l.startsWith(key + ':')) {
            return l.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// The resident pages of files, from /proc/self/smaps, in KiB: of fonts, and
// of the libraries only the history window loads (its own, Qt Charts and
// the Qt OpenGL libraries Qt Charts links).
struct FilePages
{
    long fonts = 0;
    long historyLibraries = 0;
};

FilePages FilePagesNow()
{
    FilePages pages;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return pages;
    }
    // Line by line into one buffer: reading the whole file at once would
    // put a few hundred KiB through the allocator being measured.
    long* counted = nullptr;
    char buffer[1024];
    for (qint64 n; (n = smaps.readLine(buffer, sizeof buffer)) > 0;) {
        const QByteArray l = QByteArray::fromRawData(buffer, n).trimmed();
        if (l.startsWith("Rss:")) {
            if (counted) {
                *counted += l.mid(4).trimmed().split(' ').value(0).toLong();
            }
            continue;
        }
        // A mapping's first line: its range, then the path (if any) in the
        // sixth field.
        const QList<QByteArray> fields = l.simplified().split(' ');
        if (fields.size() < 5 || !fields[0].contains('-')) {
            continue;
        }
        const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (path.startsWith("/usr/share/fonts/") || name.endsWith(".ttf") ||
            name.endsWith(".ttc") || name.endsWith(".otf")) {
            counted = &pages.fonts;
        } else if (name.startsWith("libQt6Charts.") || name.startsWith("libQt6OpenGL") ||
                   name.startsWith("libtq2296e-history.")) {
            counted = &pages.historyLibraries;
        } else {
            counted = nullptr;
        }
    }
    return pages;
}

void PrintMemory(const char* prefix)
{
    const QByteArray p(prefix);
    Print((p + "_kib").constData(), static_cast<double>(ResidentKiB()));
    Print((p + "_anon_kib").constData(), static_cast<double>(StatusKiB("RssAnon")));
    Print((p + "_file_kib").constData(), static_cast<double>(StatusKiB("RssFile")));
    const FilePages pages = FilePagesNow();
    Print((p + "_fonts_kib").constData(), static_cast<double>(pages.fonts));
    Print((p + "_libs_kib").constData(), static_cast<double>(pages.historyLibraries));
}

HistoryWindow* FindHistoryWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmHistory")) {
            return static_cast<HistoryWindow*>(w);
        }
    }
    return nullptr;
}

// The history window's own figures. The probe links what the program links,
// not the window's library: the main window loads that on first open, as it
// does for the operator. So its functions are looked up in the library the
// main window loaded (by the library's name, which a loaded library answers
// to), each a member function taking the window as its first argument.
class WindowFigures
{
public:
    WindowFigures()
        : library_(dlopen("libtq2296e-history.so", RTLD_NOW | RTLD_NOLOAD)),
          table_(Find("_ZNK2tq2ui13HistoryWindow16TableMemoryBytesEv")),
          trend_(Find("_ZNK2tq2ui13HistoryWindow16TrendMemoryBytesEv")),
          points_(Find("_ZNK2tq2ui13HistoryWindow11TrendPointsEv"))
    {
    }
    ~WindowFigures()
    {
        if (library_) {
            dlclose(library_);
        }
    }
    WindowFigures(const WindowFigures&) = delete;
    WindowFigures& operator=(const WindowFigures&) = delete;

    bool Found() const
    {
        return table_ && trend_ && points_;
    }
    std::size_t TableMemoryBytes(const HistoryWindow& w) const
    {
        return table_(&w);
    }
    std::size_t TrendMemoryBytes(const HistoryWindow& w) const
    {
        return trend_(&w);
    }
    std::size_t TrendPoints(const HistoryWindow& w) const
    {
        return points_(&w);
    }

private:
    using Figure = std::size_t (*)(const HistoryWindow*);
    Figure Find(const char* symbol) const
    {
        return library_ ? reinterpret_cast<Figure>(dlsym(library_, symbol)) : nullptr;
    }

    void* library_;
    Figure table_;
    Figure trend_;
    Figure points_;
};

// Every transaction through the record so far: numbers count from 1 and the
// record is not cleared here.
std::uint64_t Through(const tq::link::TrafficRecord& record)
{
    return record.Kept() == 0 ? 0 : record.FirstNumber() + record.Kept() - 1;
}

}  // namespace

int RunHistoryProbe(const QString& programDir, int turnSeconds, int transactions, int rounds)
{
    PtyPair line;
    if (!line.IsOpen() ||
        !QFile::link(line.SlavePath(), QDir(programDir).filePath(QStringLiteral("COM2")))) {
        return Fail("no pseudo-terminal");
    }
    QFile settings(QDir(programDir).filePath(QStringLiteral("comm.set")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("2,9600\r\n") != 8) {
        return Fail("cannot write comm.set");
    }
    settings.close();

    Sensor sensor(line);
    SerialPort serial(programDir);
    CountingPort port(serial);
    int messages = 0;
    MainWindow window(port, programDir,
                      [&](const QString&, const QString&, MsgIcon) { ++messages; });
    if (!port.PortOpen()) {
        return Fail("start-up did not open COM2");
    }
    window.show();
    AwaitExposed(window);

    // Opened the way the operator opens it: the context menu's entry, which
    // is also the one its shortcut triggers.
    auto* open = window.findChild<QAction*>(QStringLiteral("mnuTraffic"));
    auto* once = window.findChild<QPushButton*>(QStringLiteral("comDoOnce"));
    auto* loop = window.findChild<QPushButton*>(QStringLiteral("cmdOneM"));
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("cmdStopOnce"));
    auto* trend = window.findChild<QAction*>(QStringLiteral("mnuTrend"));
    if (!open || !once || !loop || !stop || !trend) {
        return Fail("a control of the main window is missing");
    }
    Wait(1000);
    PrintMemory("rss_main");
    open->trigger();
    HistoryWindow* history = FindHistoryWindow();
    if (!history) {
        return Fail("the history window did not open");
    }
    AwaitExposed(*history);
    const WindowFigures figures;
    if (!figures.Found()) {
        return Fail("the history window's library has no figures to give");
    }
    auto* table = history->findChild<QTableView*>(QStringLiteral("grdTraffic"));
    if (!table) {
        return Fail("the traffic table is missing");
    }
    const tq::link::TrafficRecord& record = history->Record();
    // What the table paints on its traffic turns, as whole rows of its width.
    PaintCounter painted;
    table->viewport()->installEventFilter(&painted);
    int paints = 0;
    double area = 0;

    int seen = port.wholeReplies;
    bool timing = false;
    std::vector<double> delays;
    std::vector<double> handOver;
    std::vector<double> own;
    QEventLoop* waiting = nullptr;
    port.afterEvent = [&] {
        if (port.wholeReplies == seen) {
            return;
        }
        seen = port.wholeReplies;
        if (timing) {
            delays.push_back(static_cast<double>(port.lastReplyDone - sensor.LastWritten()) / 1e6);
            // The port's reader stamps each chunk as its read() returns: before
            // it, the kernel's hand-over of the bytes; after it, this program.
            const tq::link::Transaction last = record.Transactions().back();
            const auto& chunks = last.chunks;
            if (!chunks.empty()) {
                const std::int64_t read = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              chunks.back().steady.time_since_epoch())
                                              .count();
                handOver.push_back(static_cast<double>(read - sensor.LastWritten()) / 1e6);
                own.push_back(static_cast<double>(port.lastReplyDone - read) / 1e6);
            }
        }
        if (waiting) {
            waiting->quit();
        }
    };

    Wait(1000);
    PrintMemory("rss_open");

    // Polling at 50 ms, started the way the operator starts it, in one run
    // taking turns: the history window closed (as the operator closes it, the
    // record going on), open on its traffic tab, open on its trend tab. Each
    // turn starts after a settling second (showing the window again catches
    // up with what it missed); the delays are those of the traffic turns.
    const tq::link::TrafficSummary before = record.Summary();
    const int sentBefore = port.requests;
    const int answeredBefore = sensor.Replies();
    const int handledBefore = port.wholeReplies;
    window.SetText(Field::txtTimerSet, QString::number(kPeriodMs));
    double polled = 0;
    loop->click();
    const auto turn = [&](const char* name, int k) {
        Wait(1000);
        const double cpu = CpuSeconds();
        const double sensorCpu = sensor.CpuSeconds();
        const std::int64_t t = NowNs();
        timing = std::strcmp(name, "traffic") == 0;
        const int paintsBefore = painted.paints;
        const double areaBefore = painted.area;
        Wait(turnSeconds * 1000);
        if (timing) {
            paints += painted.paints - paintsBefore;
            area += painted.area - areaBefore;
        }
        timing = false;
        const QByteArray p = QByteArray("round") + QByteArray::number(k) + '_' + name;
        const double seconds = static_cast<double>(NowNs() - t) / 1e9;
        polled += seconds;
        Print((p + "_cpu_s").constData(), CpuSeconds() - cpu - (sensor.CpuSeconds() - sensorCpu));
        Print((p + "_s").constData(), seconds);
    };
    for (int k = 0; k < rounds; ++k) {
        history->close();
        turn("closed", k);
        open->trigger();
        turn("traffic", k);
        trend->trigger();
        turn("trend", k);
    }
    stop->click();
    Print("poll_s", polled);
    Print("table_paints", paints);
    const double rowArea = static_cast<double>(table->viewport()->width()) *
                           table->verticalHeader()->defaultSectionSize();
    Print("table_rows_painted", rowArea > 0 ? area / rowArea : 0);
    // Its column header's height, whatever font the header is measured in.
    Print("table_header_height", table->horizontalHeader()->height());
    Print("table_rows_visible", static_cast<double>(table->viewport()->height()) /
                                    table->verticalHeader()->defaultSectionSize());
    open->trigger();
    Wait(500);  // the last reply, and the history window's next look

    const tq::link::TrafficSummary after = record.Summary();
    Print("sent", port.requests - sentBefore);
    Print("answered", sensor.Replies() - answeredBefore);
    Print("handled", port.wholeReplies - handledBefore);
    Print("recorded", static_cast<double>(after.requests - before.requests));
    Print("intact", static_cast<double>(after.intact - before.intact));
    Print("damaged", static_cast<double>(after.damaged - before.damaged));
    Print("incomplete", static_cast<double>(after.incomplete - before.incomplete));
    Print("none", static_cast<double>(after.none - before.none));
    Print("delay_median_ms", Percentile(delays, 50));
    Print("delay_p99_ms", Percentile(delays, 99));
    Print("delay_max_ms", Percentile(delays, 100));
    Print("delay_samples", static_cast<double>(delays.size()));
    Print("handover_median_ms", Percentile(handOver, 50));
    Print("handover_p99_ms", Percentile(handOver, 99));
    Print("own_median_ms", Percentile(own, 50));
    Print("own_p99_ms", Percentile(own, 99));
    Print("own_max_ms", Percentile(own, 100));
    // Following: the table holds a row for every frame and shows the newest.
    std::size_t frames = 0;
    for (const tq::link::Transaction& k : record.Transactions()) {
        frames += 1 + k.chunks.size();
    }
    const QScrollBar* bar = table->verticalScrollBar();
    Print("following",
          table->model()->rowCount() == static_cast<int>(frames) && bar->value() == bar->maximum());

    // Back to back up to `transactions`: "单次" again as soon as the
    // readings of the last one are in.
    QEventLoop replied;
    waiting = &replied;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &replied, &QEventLoop::quit);
    int lostInARow = 0;
    const int sentBeforeFill = port.requests;
    const std::int64_t t = NowNs();
    // Bounded by the requests too, should the record miss some.
    while (Through(record) < static_cast<std::uint64_t>(transactions) && lostInARow < kMaxLost &&
           port.requests - sentBeforeFill <= transactions) {
        const int s = port.wholeReplies;
        once->click();
        if (port.wholeReplies == s) {
            timeout.start(kReplyTimeoutMs);
            replied.exec();
            timeout.stop();
        }
        lostInARow = port.wholeReplies == s ? lostInARow + 1 : 0;
    }
    waiting = nullptr;
    Print("fill_s", static_cast<double>(NowNs() - t) / 1e9);
    Wait(1000);  // the table takes in the last of them
    Print("transactions", static_cast<double>(Through(record)));
    Print("kept", static_cast<double>(record.Transactions().size()));
    Print("dropped", static_cast<double>(record.Dropped()));
    Print("rows", table->model()->rowCount());
    PrintMemory("rss_full");
    Print("record_kib", static_cast<double>(record.MemoryBytes()) / 1024);
    Print("table_kib", static_cast<double>(figures.TableMemoryBytes(*history)) / 1024);
    trend->trigger();
    Wait(1000);
    PrintMemory("rss_trend");
    Print("trend_kib", static_cast<double>(figures.TrendMemoryBytes(*history)) / 1024);
    Print("trend_points", static_cast<double>(figures.TrendPoints(*history)));
    Print("messages", messages);
    std::fflush(stdout);
    return lostInARow < kMaxLost ? 0 : Fail("the sensor stopped answering");
}

HistoryFigures ProbeHistoryWindow(int turnSeconds, int transactions, int rounds)
{
    HistoryFigures f;
    // One run of the probe, each in a program folder of its own; its
    // figures into `v`, false (with the reason in f.error) where it failed.
    const auto run = [&](int runTransactions, int runRounds, QMap<QString, double>& v) {
        QTemporaryDir dir;
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.setStandardInputFile(QProcess::nullDevice());
        const QStringList arguments = {dir.path(), QString::number(turnSeconds),
                                       QString::number(runTransactions),
                                       QString::number(runRounds)};
        // Beside this program, where the window's library is as well.
        probe.start(QDir(QCoreApplication::applicationDirPath())
                        .filePath(QStringLiteral("tq2296e-history-probe")),
                    arguments);
        // Generous: 20 ms for each back-to-back query on a busy machine.
        const int limitMs = ((turnSeconds + 1) * 3 * runRounds + 60 + runTransactions / 50) * 1000;
        if (!probe.waitForFinished(limitMs) || probe.exitCode() != 0) {
            f.error = QStringLiteral("the history window probe failed: ") +
                      QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
            return false;
        }
        for (const QByteArray& l : probe.readAllStandardOutput().split('\n')) {
            const qsizetype eq = l.indexOf('=');
            if (eq > 0) {
                v.insert(QString::fromLatin1(l.left(eq)), l.mid(eq + 1).toDouble());
            }
        }
        return true;
    };
    // Two runs: the polling in rounds (which draws the trend on its trend
    // turns), and the memory in a process of its own, whose history window
    // stays on its traffic tab until the trend is drawn at the very end, so
    // that the figure after the transactions is the traffic tab's alone.
    QMap<QString, double> v;
    QMap<QString, double> memory;
    if (!run(0, rounds, v) || !run(transactions, 0, memory)) {
        return f;
    }
    for (auto it = memory.cbegin(); it != memory.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("rss_")) ||
            it.key().endsWith(QLatin1String("_kib")) ||
            it.key().startsWith(QLatin1String("trend_points")) ||
            QStringList{QStringLiteral("fill_s"), QStringLiteral("transactions"),
                        QStringLiteral("kept"), QStringLiteral("dropped"), QStringLiteral("rows")}
                .contains(it.key())) {
            v.insert(it.key(), it.value());
        }
    }
    const auto number = [&](const QByteArray& key) { return v.value(QString::fromLatin1(key)); };
    const auto count = [&](const char* key) { return static_cast<int>(number(key)); };
    const auto kib = [&](const char* key) { return static_cast<long>(number(key)); };
    f.pollSeconds = number("poll_s");
    for (int k = 0; k < rounds; ++k) {
        const auto at = [&](const char* what) {
            return number((QStringLiteral("round%1_").arg(k) + QLatin1String(what)).toLatin1());
        };
        HistoryRound r;
        r.closedSeconds = at("closed_s");
        r.closedCpuSeconds = at("closed_cpu_s");
        r.trafficSeconds = at("traffic_s");
        r.trafficCpuSeconds = at("traffic_cpu_s");
        r.trendSeconds = at("trend_s");
        r.trendCpuSeconds = at("trend_cpu_s");
        f.rounds.push_back(r);
    }
    f.sent = count("sent");
    f.answered = count("answered");
    f.handled = count("handled");
    f.recorded = count("recorded");
    f.intact = count("intact");
    f.damaged = count("damaged");
    f.incomplete = count("incomplete");
    f.none = count("none");
    f.following = number("following") != 0;
    f.delayMedianMs = number("delay_median_ms");
    f.delayP99Ms = number("delay_p99_ms");
    f.handOverMedianMs = number("handover_median_ms");
    f.handOverP99Ms = number("handover_p99_ms");
    f.ownMedianMs = number("own_median_ms");
    f.ownP99Ms = number("own_p99_ms");
    f.ownMaxMs = number("own_max_ms");
    f.delayMaxMs = number("delay_max_ms");
    f.delaySamples = count("delay_samples");
    f.transactions = count("transactions");
    f.kept = count("kept");
    f.dropped = count("dropped");
    f.rows = count("rows");
    f.tablePaints = count("table_paints");
    f.tableRowsPainted = number("table_rows_painted");
    f.tableRowsVisible = number("table_rows_visible");
    f.fillSeconds = number("fill_s");
    f.rssMainKiB = kib("rss_main_kib");
    f.rssOpenKiB = kib("rss_open_kib");
    f.rssOpenFileKiB = kib("rss_open_file_kib");
    f.rssFullAnonKiB = kib("rss_full_anon_kib");
    f.rssFullFileKiB = kib("rss_full_file_kib");
    f.rssFullFontsKiB = kib("rss_full_fonts_kib");
    f.rssFullLibsKiB = kib("rss_full_libs_kib");
    f.rssOpenAnonKiB = kib("rss_open_anon_kib");
    f.rssOpenFontsKiB = kib("rss_open_fonts_kib");
    f.rssOpenLibsKiB = kib("rss_open_libs_kib");
    f.rssTrendAnonKiB = kib("rss_trend_anon_kib");
    f.rssTrendFileKiB = kib("rss_trend_file_kib");
    f.rssTrendFontsKiB = kib("rss_trend_fonts_kib");
    f.rssTrendLibsKiB = kib("rss_trend_libs_kib");
    f.rssFullKiB = kib("rss_full_kib");
    f.rssTrendKiB = kib("rss_trend_kib");
    f.recordKiB = kib("record_kib");
    f.tableKiB = kib("table_kib");
    f.trendKiB = kib("trend_kib");
    f.trendPoints = count("trend_points");
    return f;
}
