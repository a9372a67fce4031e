// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QString>

#include "cli/monitor_config.h"
#include "cli/outcome.h"
#include "link/ordered_writer.h"
#include "link/reading_csv.h"
#include "protocol/reading_record.h"

namespace tq::cli {

// One sensor as every output names it.
struct SensorIdentity
{
    QString name;
    QString port;  // as configured
    int address = 1;
    std::vector<std::pair<QString, QString>> labels;
};

// How one reading (a request with its retries) ended.
struct Polled
{
    QDateTime time;  // UTC, when the answer was in
    // The registers when the reply was intact (a faulty element included).
    std::optional<protocol::ReadingRecord> record;
    State state = State::NoReply;  // of the last attempt
    std::vector<State> tries;      // how each attempt on the line ended
    qint64 responseMs = 0;
    bool replied = false;  // bytes came in the last attempt (else no response time)
    bool Up() const
    {
        return record.has_value();
    }
};

using link::LocalOf;

// The state word of a reading in its state message: the state's name, or
// "sensor fault" for an intact reply with an element's fault word (as the
// CSV and watch --json say it).
QString StateWord(const Polled& p);

// The JSON of a state message (one reading), as published on
// PREFIX/NAME/state.
QString StateJson(const SensorIdentity& id, const Polled& p);

// The Home Assistant discovery config of one of a sensor's two values
// ("temperature" or "humidity"): topic and retained JSON payload.
std::pair<QString, QString> DiscoveryConfig(const OutputsConfig& o, const SensorIdentity& id,
                                            const QString& value);

// What the textfile holds about one sensor.
struct SensorMetrics
{
    SensorIdentity id;
    std::optional<Polled> last;
    std::optional<QDateTime> lastSuccess;
    std::optional<Polled> lastUp;  // the last intact reading
    LineCounters counters;         // every attempt, retries included
};

// The Prometheus text for a whole site: each metric's HELP and TYPE once,
// then one sample per sensor labelled with the configured labels, port,
// address and name. The readings are left out while a sensor is down, so
// that Prometheus marks them stale rather than repeating an old value.
QString SitePrometheusText(const std::vector<SensorMetrics>& sensors);

class MqttPublisher;

// The outputs of a monitor, all fed from every line's thread: the
// Prometheus textfile (rewritten whole and atomically by a thread of its
// own, at once after a reading but at most once a second, so that a site of
// many sensors neither spends its time rewriting it nor holds up a line on
// the file system), a CSV file per sensor and day, and MQTT. One output failing does not hold
// up the others: MQTT queues in memory and sends from its own thread, the
// CSV lines are written and synced in order by a thread of their own, a
// failed file write is said once and tried again at the next reading.
class SiteOutputs
{
public:
    SiteOutputs();
    ~SiteOutputs();
    SiteOutputs(const SiteOutputs&) = delete;
    SiteOutputs& operator=(const SiteOutputs&) = delete;

    // Sets up for the sensors of `config` (keeping the counters of sensors
    // that stay, for a reload). False with `error` when MQTT cannot be set
    // up at all (a password file that cannot be read); an absent broker is
    // no error: it is reached when it comes.
    bool Configure(const MonitorConfig& config, QString* error);
    // One reading of sensor `index` (in the order of the configuration:
    // line by line, sensor by sensor). Readings of one sensor come from one
    // thread at a time (its line's), those of different sensors from any;
    // Configure and Finish are called while no reading is being taken.
    void Take(std::size_t index, const Polled& p);
    // Everything whole at the end: the textfile written, the sensors and
    // the monitor marked offline, MQTT's queue handed to the broker (waits
    // up to 2 s for a broker that has not answered yet, then up to a second
    // for the hand-over). `down`: the textfile says every sensor is
    // down and holds no readings (a monitor stopped; a watch --count run
    // from cron leaves its last readings).
    void Finish(bool down = false);

private:
    void WritePrometheus(const QString& path, const QByteArray& text);
    void TextfileWriter();
    void StopWriter();
    void WriteCsv(std::size_t index, const Polled& p, const QString& csvDir);
    // Until every queued CSV line is written (and synced).
    void DrainCsv();

    std::mutex mutex_;
    OutputsConfig outputs_;
    std::vector<SensorMetrics> sensors_;
    // A sensor's CSV file: touched only by the CSV writer (or by Configure
    // and Finish once it is idle).
    struct CsvState
    {
        QString name;  // the sensor's, for the file's name
        std::unique_ptr<link::ReadingCsvFile> file;
        QString day;
        bool failing = false;
    };
    std::vector<CsvState> csv_;
    bool prometheusFailing_ = false;
    std::unique_ptr<MqttPublisher> mqtt_;
    // The textfile's writer: woken by a reading, writes at most once a
    // second.
    std::condition_variable wake_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point lastWrite_{};
    std::thread writer_;
    // The CSV files' writer: takes the intact readings in the order they
    // came, writes and syncs each line before the next, off the lines'
    // threads, so that a line does not wait for the disk between two
    // requests. At most kCsvQueueMost lines wait for it; beyond that a line's
    // thread waits as it would for its own sync (a disk slower than the
    // readings holds the polling back rather than fill memory).
    static constexpr std::size_t kCsvQueueMost = 1024;
    link::OrderedWriter csvWriter_{kCsvQueueMost};  // last: ends first
};

// Says one line on standard error: "tq2296e-cli: TEXT". Safe from any thread.
void LogLine(const QString& text);

}  // namespace tq::cli
