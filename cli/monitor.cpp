// SPDX-License-Identifier: GPL-3.0-or-later
//
// The monitor's threads: the main thread waits for signals (through a pipe
// the handlers write to) and starts, stops and restarts the line threads;
// each line thread owns its serial line and asks its sensors in turn, each
// when its interval has come round. A line thread waits between readings on
// a condition variable, so that a stop reaches it at once; a request in
// progress is finished first (its timeout bounds that), so that no output
// is left with half a reading.
#include "cli/monitor.h"

#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>

#include <QThread>

#include "cli/bus.h"
#include "cli/commands.h"
#include "cli/monitor_config.h"
#include "cli/site_outputs.h"
#include "protocol/reply.h"
#include "protocol/requests.h"

namespace tq::cli {

namespace {

using Clock = std::chrono::steady_clock;

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const char byte = signal == SIGHUP ? 'h' : 't';
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// What a stop looks like from a line thread.
struct StopFlag
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;

    // Waits until `when` or a stop; false on a stop.
    bool WaitUntil(Clock::time_point when)
    {
        std::unique_lock lock(mutex);
        wake.wait_until(lock, when, [&] { return stop; });
        return !stop;
    }
    bool Stopped()
    {
        std::lock_guard lock(mutex);
        return stop;
    }
};

class LinePoller
{
public:
    LinePoller(LineConfig line, std::size_t firstIndex, SiteOutputs& outputs, StopFlag& stop)
        : line_(std::move(line)), first_(firstIndex), outputs_(outputs), stop_(stop)
    {
    }

    void Run()
    {
        // A stop ends a reading after the attempt in progress: no retries.
        const auto stopAsked = [this] { return stop_.Stopped(); };
        auto bus = std::make_unique<Bus>();
        bus->SetStopAsked(stopAsked);
        bool open = false;
        bool saidOpenFailure = false;
        std::vector<Clock::time_point> due(line_.sensors.size(), Clock::now());
        std::vector<int> up(line_.sensors.size(), -1);  // -1: not asked yet
        while (!stop_.Stopped() && !line_.sensors.empty()) {
            std::size_t i = 0;
            for (std::size_t k = 1; k < due.size(); ++k) {
                if (due[k] < due[i]) {
                    i = k;
                }
            }
            if (!stop_.WaitUntil(due[i])) {
                break;
            }
            const SensorConfig& s = line_.sensors[i];
            Polled p;
            if (!open) {
                QString error;
                open = bus->Open(line_.device, line_.baud, &error);
                if (!open && !saidOpenFailure) {
                    LogLine(QStringLiteral("line %1: %2; trying again at each reading")
                                .arg(line_.name, error));
                    saidOpenFailure = true;
                } else if (open && saidOpenFailure) {
                    LogLine(
                        QStringLiteral("line %1: %2 is open again").arg(line_.name, line_.device));
                    saidOpenFailure = false;
                }
            }
            Exchange e;
            if (open) {
                const auto query = protocol::MeasurementQuery(static_cast<std::uint8_t>(s.address),
                                                              protocol::kReadHolding, 0, 2);
                e = bus->Ask(query, protocol::ReplyLength(2), line_.timeoutMs, line_.retries);
            } else {
                e.lost = true;
            }
            p.time = QDateTime::currentDateTimeUtc();
            p.responseMs = e.responseMs;
            p.replied = !e.reply.isEmpty();
            p.state = StateOf(e.check, e.lost);
            p.tries = e.tries;  // none when the line could not be opened
            if (e.check == protocol::ReplyCheck::Intact) {
                const auto words = protocol::RegisterWords(e.reply, protocol::ReplyLength(2));
                protocol::ReadingRecord r;
                r.time = p.time;
                r.address = s.address;
                r.rawTemperature = words.at(0);
                r.rawHumidity = words.at(1);
                p.record = r;
            }
            outputs_.Take(first_ + i, p);
            const int nowUp = p.Up() ? 1 : 0;
            if (nowUp != up[i]) {
                if (nowUp == 0) {
                    LogLine(QStringLiteral("sensor %1 (address %2 on %3) is down: %4")
                                .arg(s.name)
                                .arg(s.address)
                                .arg(line_.port, open ? Describe(e, line_.timeoutMs)
                                                      : QStringLiteral("the line is not open")));
                } else if (up[i] == 0) {
                    LogLine(QStringLiteral("sensor %1 (address %2 on %3) is up again")
                                .arg(s.name)
                                .arg(s.address)
                                .arg(line_.port));
                }
                up[i] = nowUp;
            }
            if (open && e.lost) {
                // Unplugged: opened afresh at the next reading.
                bus = std::make_unique<Bus>();
                bus->SetStopAsked(stopAsked);
                open = false;
            }
            const auto now = Clock::now();
            due[i] += std::chrono::milliseconds(s.intervalMs);
            if (due[i] < now) {
                due[i] = now;  // late readings are not caught up in a burst
            }
        }
    }

private:
    LineConfig line_;
    std::size_t first_;
    SiteOutputs& outputs_;
    StopFlag& stop_;
};

class Monitor
{
public:
    explicit Monitor(SiteOutputs& outputs) : outputs_(outputs) {}

    void Start(const MonitorConfig& config)
    {
        stop_.stop = false;
        std::size_t index = 0;
        for (const LineConfig& l : config.lines) {
            pollers_.push_back(std::make_unique<LinePoller>(l, index, outputs_, stop_));
            index += l.sensors.size();
        }
        // QThreads, not std::threads: the serial port is a QObject and wants
        // a thread Qt knows, even with no event loop turning in it.
        for (auto& p : pollers_) {
            threads_.emplace_back(QThread::create([poller = p.get()] { poller->Run(); }));
            threads_.back()->start();
        }
    }

    void Stop()
    {
        {
            std::lock_guard lock(stop_.mutex);
            stop_.stop = true;
        }
        stop_.wake.notify_all();
        for (auto& t : threads_) {
            t->wait();
        }
        threads_.clear();
        pollers_.clear();
    }

private:
    SiteOutputs& outputs_;
    StopFlag stop_;
    std::vector<std::unique_ptr<LinePoller>> pollers_;
    std::vector<std::unique_ptr<QThread>> threads_;
};

// "3 sensors on 2 lines", "1 sensor on 1 line".
QString SensorsOnLines(const MonitorConfig& c)
{
    int n = 0;
    for (const LineConfig& l : c.lines) {
        n += static_cast<int>(l.sensors.size());
    }
    const auto lines = static_cast<int>(c.lines.size());
    return QStringLiteral("%1 %2 on %3 %4")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("sensor") : QStringLiteral("sensors"))
        .arg(lines)
        .arg(lines == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
}

}  // namespace

int RunMonitor(const QString& configPath)
{
    QString error;
    auto config = ReadMonitorConfig(configPath, &error);
    if (!config) {
        std::fprintf(stderr, "tq2296e-cli: %s\n", error.toUtf8().constData());
        return kBadUsage;
    }
    // glibc gives each thread that allocates an arena of its own, up to
    // eight per processor: a monitor of many lines would keep a mostly empty
    // heap per line thread resident. The line threads allocate a few small
    // strings per reading, seconds apart, so two arenas are shared without
    // waiting.
    mallopt(M_ARENA_MAX, 2);
    if (::pipe(gSignalPipe) != 0) {
        std::perror("tq2296e-cli: pipe");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    SiteOutputs outputs;
    if (!outputs.Configure(*config, &error)) {
        std::fprintf(stderr, "tq2296e-cli: %s: %s\n", configPath.toUtf8().constData(),
                     error.toUtf8().constData());
        return kBadUsage;
    }
    LogLine(QStringLiteral("monitoring %1 from %2").arg(SensorsOnLines(*config), configPath));
    Monitor monitor(outputs);
    monitor.Start(*config);
    for (;;) {
        pollfd fd{gSignalPipe[0], POLLIN, 0};
        if (::poll(&fd, 1, -1) <= 0) {
            continue;
        }
        char byte = 0;
        if (::read(gSignalPipe[0], &byte, 1) != 1) {
            continue;
        }
        if (byte == 'h') {
            auto fresh = ReadMonitorConfig(configPath, &error);
            if (!fresh) {
                LogLine(
                    QStringLiteral("not reloaded, the running configuration stays: %1").arg(error));
                continue;
            }
            monitor.Stop();
            if (!outputs.Configure(*fresh, &error)) {
                LogLine(
                    QStringLiteral("not reloaded, the running configuration stays: %1").arg(error));
                outputs.Configure(*config, &error);
            } else {
                config = std::move(fresh);
                LogLine(QStringLiteral("reloaded %1: %2").arg(configPath, SensorsOnLines(*config)));
            }
            monitor.Start(*config);
            continue;
        }
        break;
    }
    monitor.Stop();
    outputs.Finish(true);
    LogLine(QStringLiteral("stopped"));
    return kOk;
}

}  // namespace tq::cli
