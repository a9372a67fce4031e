// SPDX-License-Identifier: GPL-3.0-or-later
//
// The outputs of the monitor. Every line's thread hands its readings to
// SiteOutputs::Take, which does the file work under one mutex (a textfile
// rewrite and a synced CSV line take well under a millisecond) and gives
// MQTT messages to libmosquitto, whose own thread sends them and reconnects
// when the broker goes away. A reading taken while the broker is away still
// reaches the textfile and the CSV; its state message is dropped (QoS 0), so
// that months without a broker cannot fill memory, while the retained
// messages (discovery, availability) are kept here and sent again at each
// connection, for a broker that restarted without its store.
#include "cli/site_outputs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <set>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <mosquitto.h>

#include "cli/prometheus.h"
#include "protocol/reply.h"

namespace tq::cli {

namespace {

QString JsonText(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

std::optional<QString> Value(const std::optional<protocol::ReadingRecord>& r,
                             std::uint16_t protocol::ReadingRecord::*word)
{
    if (!r || protocol::KindOf((*r).*word) == protocol::WordKind::Fault) {
        return std::nullopt;
    }
    return QString::number(protocol::ReadingOf((*r).*word), 'f', 2);
}

QString LabelValue(QString v)
{
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    v.replace(QLatin1Char('"'), QLatin1String("\\\""));
    v.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return v;
}

QString Labels(const SensorIdentity& id)
{
    QString out = QStringLiteral("name=\"%1\",port=\"%2\",address=\"%3\"")
                      .arg(LabelValue(id.name), LabelValue(id.port))
                      .arg(id.address);
    for (const auto& [k, v] : id.labels) {
        out += QStringLiteral(",%1=\"%2\"").arg(k, LabelValue(v));
    }
    return out;
}

constexpr State kReasons[] = {State::NoReply, State::Crc, State::Short, State::Exception,
                              State::Fault};

QString Topic(const OutputsConfig& o, const SensorIdentity& id, const char* leaf)
{
    return QStringLiteral("%1/%2/%3").arg(o.mqttPrefix, id.name, QLatin1String(leaf));
}

// The availability of this program's run: the monitor's PREFIX/availability,
// another run's (a watch beside it) under a topic of its own, so that its
// end or its last will does not mark the monitor's sensors unavailable.
QString MonitorAvailability(const OutputsConfig& o)
{
    if (o.mqttInstance.isEmpty()) {
        return o.mqttPrefix + QStringLiteral("/availability");
    }
    return QStringLiteral("%1/%2/availability").arg(o.mqttPrefix, o.mqttInstance);
}

// A sensor's Home Assistant node: tq2296e_NAME under the default prefix (as
// it always was), else with the prefix in it, so that two gateways on one
// broker with a sensor name in common stay two devices.
QString Node(const OutputsConfig& o, const SensorIdentity& id)
{
    if (o.mqttPrefix == OutputsConfig{}.mqttPrefix) {
        return QStringLiteral("tq2296e_") + id.name;
    }
    QString prefix = o.mqttPrefix;
    prefix.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("tq2296e_%1_%2").arg(prefix, id.name);
}

bool UnderJournal()
{
    return std::getenv("JOURNAL_STREAM") != nullptr;
}

}  // namespace

void LogLine(const QString& text)
{
    // Under systemd the journal stamps each line; on a terminal or in a
    // file of its own, a run of months needs the time on each.
    static const bool journal = UnderJournal();
    QString line = QStringLiteral("tq2296e-cli: ") + text + QLatin1Char('\n');
    if (!journal) {
        line.prepend(QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' '));
    }
    const QByteArray bytes = line.toUtf8();
    // One write a line, so that lines from two threads do not mix.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString StateWord(const Polled& p)
{
    if (p.record && protocol::HasFault(*p.record)) {
        return QStringLiteral("sensor fault");
    }
    return StateName(p.state);
}

QString StateJson(const SensorIdentity& id, const Polled& p)
{
    const auto t = Value(p.record, &protocol::ReadingRecord::rawTemperature);
    const auto h = Value(p.record, &protocol::ReadingRecord::rawHumidity);
    QString raw = QStringLiteral("null");
    if (p.record) {
        raw = QStringLiteral("[%1,%2]").arg(p.record->rawTemperature).arg(p.record->rawHumidity);
    }
    return QStringLiteral(
               "{\"time\":%1,\"name\":%2,\"port\":%3,\"address\":%4,"
               "\"temperature\":%5,\"humidity\":%6,\"raw\":%7,\"state\":%8,"
               "\"response_ms\":%9}")
        .arg(JsonText(protocol::RecordTime(LocalOf(p.time))), JsonText(id.name), JsonText(id.port))
        .arg(id.address)
        .arg(t.value_or(QStringLiteral("null")), h.value_or(QStringLiteral("null")), raw,
             JsonText(StateWord(p)))
        // No reply, no response time (as watch --json says it).
        .arg(p.replied || p.record ? QString::number(p.responseMs) : QStringLiteral("null"));
}

std::pair<QString, QString> DiscoveryConfig(const OutputsConfig& o, const SensorIdentity& id,
                                            const QString& value)
{
    const bool temperature = value == QLatin1String("temperature");
    const QString node = Node(o, id);
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), id.name},
        {QStringLiteral("model"), QStringLiteral("TQ2296E")},
    };
    QJsonObject config{
        {QStringLiteral("name"),
         temperature ? QStringLiteral("Temperature") : QStringLiteral("Humidity")},
        {QStringLiteral("unique_id"), node + QLatin1Char('_') + value},
        {QStringLiteral("object_id"), node + QLatin1Char('_') + value},
        {QStringLiteral("device_class"), value},
        {QStringLiteral("unit_of_measurement"),
         temperature ? QStringLiteral("°C") : QStringLiteral("%")},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("state_topic"), Topic(o, id, "state")},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(value)},
        {QStringLiteral("availability"),
         QJsonArray{QJsonObject{{QStringLiteral("topic"), MonitorAvailability(o)}},
                    QJsonObject{{QStringLiteral("topic"), Topic(o, id, "availability")}}}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"), device},
    };
    return {QStringLiteral("%1/sensor/%2/%3/config").arg(o.discoveryPrefix, node, value),
            QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))};
}

QString SitePrometheusText(const std::vector<SensorMetrics>& sensors)
{
    QString out;
    const auto family = [&](const char* name, const char* type, const char* help,
                            const auto& sample) {
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                   .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
        for (const SensorMetrics& s : sensors) {
            sample(s, Labels(s.id), [&](const QString& labels, const QString& value) {
                out += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(name), labels, value);
            });
        }
    };
    const auto up = [](const SensorMetrics& s) { return s.last && s.last->Up(); };
    family("tq2296e_up", "gauge", "1 when the last reading got an intact reply, else 0.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               put(l, up(s) ? QStringLiteral("1") : QStringLiteral("0"));
           });
    family("tq2296e_last_success_timestamp_seconds", "gauge",
           "When the last intact reply came, in seconds since the epoch.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               if (s.lastSuccess) {
                   put(l, QString::number(s.lastSuccess->toMSecsSinceEpoch() / 1000.0, 'f', 3));
               }
           });
    family("tq2296e_temperature_celsius", "gauge", "Temperature of the last reading.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               if (up(s)) {
                   if (const auto v =
                           Value(s.last->record, &protocol::ReadingRecord::rawTemperature)) {
                       put(l, *v);
                   }
               }
           });
    family(
        "tq2296e_humidity_percent", "gauge", "Relative humidity of the last reading.",
        [&](const SensorMetrics& s, const QString& l, const auto& put) {
            if (up(s)) {
                if (const auto v = Value(s.last->record, &protocol::ReadingRecord::rawHumidity)) {
                    put(l, *v);
                }
            }
        });
    family("tq2296e_sensor_fault", "gauge",
           "1 when a sensing element reported its fault value in the last reading.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               if (up(s)) {
                   put(l, protocol::HasFault(*s.last->record) ? QStringLiteral("1")
                                                              : QStringLiteral("0"));
               }
           });
    family("tq2296e_response_seconds", "gauge",
           "Time from the request to the whole reply, last reading.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               if (up(s)) {
                   put(l, QString::number(s.last->responseMs / 1000.0, 'f', 3));
               }
           });
    family("tq2296e_requests_total", "counter",
           "Requests sent on the line to the sensor, retries included.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               put(l, QString::number(s.counters.requests));
           });
    family("tq2296e_failures_total", "counter",
           "Requests to the sensor without an intact reply, by reason.",
           [&](const SensorMetrics& s, const QString& l, const auto& put) {
               for (const State reason : kReasons) {
                   put(l + QStringLiteral(",reason=\"%1\"").arg(StateName(reason)),
                       QString::number(s.counters.Failures(reason)));
               }
           });
    return out;
}

// The MQTT side: a libmosquitto client with its own network thread.
class MqttPublisher
{
public:
    MqttPublisher(OutputsConfig outputs, MqttAddress address, QString password)
        : outputs_(std::move(outputs)), address_(std::move(address)), password_(std::move(password))
    {
    }

    ~MqttPublisher()
    {
        if (client_) {
            // Connected, its thread ends once the DISCONNECT is out:
            // cancelling it could close the socket first, and the broker
            // would give the last will over what Finish left. Not connected
            // (a broker that never answered), it is cancelled: it could wait
            // for that broker until the keepalive runs out.
            mosquitto_disconnect(client_);
            mosquitto_loop_stop(client_, !connected_);
            mosquitto_destroy(client_);
        }
    }

    bool Start(QString* error)
    {
        static const int init = mosquitto_lib_init();
        (void)init;
        char self[64] = {};
        ::gethostname(self, sizeof self - 1);
        const QByteArray id = QStringLiteral("tq2296e-%1-%2")
                                  .arg(QString::fromLocal8Bit(self))
                                  .arg(::getpid())
                                  .toUtf8()
                                  .left(64);
        client_ = mosquitto_new(id.constData(), true, this);
        if (!client_) {
            *error = QStringLiteral("cannot set up the MQTT client");
            return false;
        }
        mosquitto_connect_callback_set(client_, &MqttPublisher::OnConnect);
        mosquitto_log_callback_set(client_, &MqttPublisher::OnLog);
        mosquitto_disconnect_callback_set(client_, &MqttPublisher::OnDisconnect);
        mosquitto_publish_callback_set(client_, &MqttPublisher::OnPublish);
        if (!address_.user.isEmpty()) {
            mosquitto_username_pw_set(
                client_, address_.user.toUtf8().constData(),
                password_.isEmpty() ? nullptr : password_.toUtf8().constData());
        }
        if (address_.tls && !outputs_.mqttCaFile.isEmpty()) {
            const QByteArray ca = QFile::encodeName(outputs_.mqttCaFile);
            const int tls =
                mosquitto_tls_set(client_, ca.constData(), nullptr, nullptr, nullptr, nullptr);
            if (tls != MOSQ_ERR_SUCCESS) {
                *error = QStringLiteral("cannot use the CA file %1: %2")
                             .arg(outputs_.mqttCaFile, QString::fromUtf8(mosquitto_strerror(tls)));
                return false;
            }
        } else if (address_.tls) {
            mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        outageSince_ = std::chrono::steady_clock::now();
        const QByteArray will = MonitorAvailability(outputs_).toUtf8();
        mosquitto_will_set(client_, will.constData(), 7, "offline", 1, true);
        mosquitto_reconnect_delay_set(client_, 1, 30, true);
        const QByteArray host = address_.host.toUtf8();
        const int rc = mosquitto_connect_async(client_, host.constData(), address_.port, 30);
        // Unless its log has said why already (a TLS handshake refused here).
        if (rc != MOSQ_ERR_SUCCESS && sayFailure_.exchange(false)) {
            Log(QStringLiteral("MQTT broker %1:%2 not reached yet: %3; trying again")
                    .arg(address_.host)
                    .arg(address_.port)
                    .arg(QString::fromUtf8(mosquitto_strerror(rc))));
        }
        if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("cannot start the MQTT client's thread");
            return false;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_reconnect_async(client_);
        }
        return true;
    }

    // A message kept by the broker: remembered, and sent again at every
    // connection.
    void Retain(const QString& topic, const QString& payload)
    {
        std::lock_guard lock(mutex_);
        retained_[topic] = payload.toUtf8();
        if (connected_) {  // else at the connection
            Send(topic.toUtf8(), retained_[topic], 1, true);
        }
    }

    void Forget(const QString& topic)
    {
        std::lock_guard lock(mutex_);
        retained_.erase(topic);
        if (connected_) {
            Send(topic.toUtf8(), {}, 1, true);
        } else {
            forgotten_.insert(topic);  // cleared at the next connection
        }
    }

    // A state message: sent now, or kept until the connection (the first
    // readings come before the broker has answered, and a broker away for a
    // while misses none), the oldest given up beyond kPendingMost so that
    // months without a broker cannot fill memory.
    void Publish(const QString& topic, const QString& payload)
    {
        std::lock_guard lock(mutex_);
        if (connected_) {
            Send(topic.toUtf8(), payload.toUtf8(), 0, false);
            return;
        }
        SayLongOutage();
        pending_.emplace_back(topic.toUtf8(), payload.toUtf8());
        if (pending_.size() > kPendingMost) {
            pending_.pop_front();
        }
    }

    // The end: the monitor's own availability goes offline (the will is for
    // an end without this), and what is queued goes out. A watch's own topic
    // is cleared instead, since no later run takes it up again. For a
    // reload, `keep` holds the retained topics the next client takes on:
    // every other one this client kept is cleared (a prefix changed).
    void Finish(const std::set<QString>* keep = nullptr)
    {
        std::unique_lock lock(mutex_);
        leaving_ = true;
        // A run that ends before the broker has answered (a watch --count 1
        // from cron, a broker busy or far away) would lose what it has to
        // say without a word: it waits for the connection, at most
        // kAnswerWaitMs, and the connection sends it. A reload does not wait:
        // the client that follows takes the topics over.
        if (!connected_ && !keep && (!pending_.empty() || !retained_.empty())) {
            lock.unlock();
            for (int i = 0; i < kAnswerWaitMs / 10 && !connected_; ++i) {
                struct timespec ts
                {
                    0, 10'000'000
                };
                nanosleep(&ts, nullptr);
            }
            lock.lock();
        }
        if (connected_) {
            if (keep) {
                for (const auto& [t, payload] : retained_) {
                    if (keep->count(t) == 0) {
                        Send(t.toUtf8(), {}, 1, true);
                    }
                }
            }
            const QString own = MonitorAvailability(outputs_);
            const bool clear = !outputs_.mqttInstance.isEmpty() || (keep && keep->count(own) == 0);
            int mid = 0;
            const QByteArray topic = own.toUtf8();
            finished_ = false;
            mosquitto_publish(client_, &mid, topic.constData(), clear ? 0 : 7,
                              clear ? nullptr : "offline", 1, true);
            finishMid_ = mid;
            lock.unlock();
            // Until the broker has it (and so everything before it), at most
            // a second.
            for (int i = 0; i < 100 && !Delivered(); ++i) {
                struct timespec ts
                {
                    0, 10'000'000
                };
                nanosleep(&ts, nullptr);
            }
        }
    }

private:
    void Send(const QByteArray& topic, const QByteArray& payload, int qos, bool retain)
    {
        int mid = 0;
        mosquitto_publish(client_, &mid, topic.constData(), static_cast<int>(payload.size()),
                          payload.constData(), qos, retain);
    }

    bool Delivered()
    {
        std::lock_guard lock(mutex_);
        return finished_ || !connected_;
    }

    static void Log(const QString& text)
    {
        LogLine(text);
    }

    // An outage said once: what libmosquitto found wrong (a TLS handshake
    // refused, an unknown CA) at once, and a broker not reached at all, or
    // one that took the connection but never answered it, after
    // kOutageSayMs. Under mutex_.
    void SayLongOutage()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!sayFailure_ || now - outageSince_ < std::chrono::milliseconds(kOutageSayMs)) {
            return;
        }
        sayFailure_ = false;
        Log(QStringLiteral("MQTT broker %1:%2 not reached in %3 s: %4; trying again")
                .arg(address_.host)
                .arg(address_.port)
                .arg(kOutageSayMs / 1000)
                .arg(connectSent_ ? QStringLiteral("it took the connection but did not answer "
                                                   "the MQTT connect request")
                                  : QStringLiteral("no connection")));
    }

    // libmosquitto's own log: called on its thread, and on ours inside its
    // calls (so it takes no lock of ours but its own flags').
    static void OnLog(mosquitto*, void* self, int level, const char* text)
    {
        auto* p = static_cast<MqttPublisher*>(self);
        const QString line = QString::fromUtf8(text);
        if (line.endsWith(QLatin1String("sending CONNECT"))) {
            p->connectSent_ = true;
        } else if ((level & MOSQ_LOG_ERR) != 0 && !p->connected_ &&
                   p->sayFailure_.exchange(false)) {
            Log(QStringLiteral("MQTT broker %1:%2: %3; trying again")
                    .arg(p->address_.host)
                    .arg(p->address_.port)
                    .arg(line));
        }
    }

    static void OnConnect(mosquitto*, void* self, int rc)
    {
        auto* p = static_cast<MqttPublisher*>(self);
        if (rc != 0) {
            if (p->sayFailure_.exchange(false)) {
                Log(QStringLiteral("MQTT broker %1:%2 refused the connection: %3")
                        .arg(p->address_.host)
                        .arg(p->address_.port)
                        .arg(QString::fromUtf8(mosquitto_connack_string(rc))));
            }
            return;
        }
        std::lock_guard lock(p->mutex_);
        p->connected_ = true;
        p->sayFailure_ = true;
        Log(QStringLiteral("MQTT connected to %1:%2").arg(p->address_.host).arg(p->address_.port));
        const QByteArray topic = MonitorAvailability(p->outputs_).toUtf8();
        p->Send(topic, "online", 1, true);
        for (const QString& t : p->forgotten_) {
            if (p->retained_.count(t) == 0) {
                p->Send(t.toUtf8(), {}, 1, true);
            }
        }
        p->forgotten_.clear();
        for (const auto& [t, payload] : p->retained_) {
            p->Send(t.toUtf8(), payload, 1, true);
        }
        for (const auto& [t, payload] : p->pending_) {
            p->Send(t, payload, 0, false);
        }
        p->pending_.clear();
    }

    static void OnDisconnect(mosquitto*, void* self, int rc)
    {
        auto* p = static_cast<MqttPublisher*>(self);
        std::lock_guard lock(p->mutex_);
        if (p->connected_ && rc != 0 && !p->leaving_) {
            Log(QStringLiteral("MQTT connection to %1:%2 lost; reconnecting")
                    .arg(p->address_.host)
                    .arg(p->address_.port));
        }
        if (p->connected_) {
            p->outageSince_ = std::chrono::steady_clock::now();
            p->connectSent_ = false;
        }
        p->connected_ = false;
    }

    static void OnPublish(mosquitto*, void* self, int mid)
    {
        auto* p = static_cast<MqttPublisher*>(self);
        std::lock_guard lock(p->mutex_);
        if (mid == p->finishMid_) {
            p->finished_ = true;
        }
    }

    OutputsConfig outputs_;
    MqttAddress address_;
    QString password_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::map<QString, QByteArray> retained_;
    std::set<QString> forgotten_;  // retained topics to clear once connected
    static constexpr std::size_t kPendingMost = 10000;
    std::deque<std::pair<QByteArray, QByteArray>> pending_;  // state messages not sent yet
    std::atomic<bool> connected_{false};
    // An outage not said yet; since when; whether a CONNECT went out in it.
    std::atomic<bool> sayFailure_{true};
    std::chrono::steady_clock::time_point outageSince_{};
    std::atomic<bool> connectSent_{false};
    static constexpr int kOutageSayMs = 10000;
    static constexpr int kAnswerWaitMs = 2000;
    bool leaving_ = false;  // finished: a disconnection is no loss
    int finishMid_ = -1;
    bool finished_ = false;
};

SiteOutputs::SiteOutputs() : writer_([this] { TextfileWriter(); }) {}

SiteOutputs::~SiteOutputs()
{
    StopWriter();
    DrainCsv();  // after the last queued line
}

void SiteOutputs::DrainCsv()
{
    csvWriter_.Drain();
}

void SiteOutputs::StopWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

void SiteOutputs::TextfileWriter()
{
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [&] { return dirty_ || stopping_; });
        const auto due = lastWrite_ + 1s;
        if (!stopping_ && std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due, [&] { return stopping_; });
        }
        if (stopping_) {
            break;  // Finish writes the last one
        }
        dirty_ = false;
        const QString path = outputs_.prometheus;
        const QByteArray text = SitePrometheusText(sensors_).toUtf8();
        // The file work without the lock: the lines go on meanwhile.
        lock.unlock();
        if (!path.isEmpty()) {
            WritePrometheus(path, text);
        }
        lock.lock();
        lastWrite_ = std::chrono::steady_clock::now();
    }
}

bool SiteOutputs::Configure(const MonitorConfig& config, QString* error)
{
    // The lines written before go to the files of the configuration they
    // were taken under.
    DrainCsv();
    std::lock_guard lock(mutex_);
    std::vector<SensorMetrics> sensors;
    for (const LineConfig& l : config.lines) {
        for (const SensorConfig& s : l.sensors) {
            SensorMetrics m;
            m.id = {s.name, l.port, s.address, s.labels};
            for (const SensorMetrics& old : sensors_) {
                if (old.id.name == s.name && old.id.port == l.port && old.id.address == s.address) {
                    m.counters = old.counters;
                    m.last = old.last;
                    m.lastSuccess = old.lastSuccess;
                }
            }
            sensors.push_back(m);
        }
    }
    const bool sameMqtt = mqtt_ && config.outputs.mqtt == outputs_.mqtt &&
                          config.outputs.mqttPasswordFile == outputs_.mqttPasswordFile &&
                          config.outputs.mqttPrefix == outputs_.mqttPrefix &&
                          config.outputs.mqttCaFile == outputs_.mqttCaFile;
    if (!config.outputs.mqtt.isEmpty() && !sameMqtt) {
        QString why;
        const auto address = ParseMqttAddress(config.outputs.mqtt, &why);
        if (!address) {
            *error = why;
            return false;
        }
        QString password;
        if (!config.outputs.mqttPasswordFile.isEmpty()) {
            QFile f(config.outputs.mqttPasswordFile);
            if (!f.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral(
                             "cannot read the MQTT password file %1: %2 (the service "
                             "reads it as the user _tq2296e: sudo chown "
                             "root:_tq2296e %1; sudo chmod 0640 %1)")
                             .arg(config.outputs.mqttPasswordFile, f.errorString());
                return false;
            }
            password = QString::fromUtf8(f.readLine()).trimmed();
        } else if (const char* env = std::getenv("TQ2296E_MQTT_PASSWORD")) {
            password = QString::fromUtf8(env);
        }
        // The old client goes first, so that the new one, with the same
        // client id, does not make the broker drop it (a spurious "lost").
        // On the same broker, what only the old one kept is cleared (a
        // changed prefix leaves no stale topics behind).
        if (mqtt_) {
            std::set<QString> keep;
            for (const SensorMetrics& m : sensors) {
                if (!config.outputs.discoveryPrefix.isEmpty()) {
                    for (const QString& value :
                         {QStringLiteral("temperature"), QStringLiteral("humidity")}) {
                        keep.insert(DiscoveryConfig(config.outputs, m.id, value).first);
                    }
                }
                keep.insert(Topic(config.outputs, m.id, "availability"));
            }
            keep.insert(MonitorAvailability(config.outputs));
            mqtt_->Finish(config.outputs.mqtt == outputs_.mqtt ? &keep : nullptr);
            mqtt_.reset();
        }
        auto mqtt = std::make_unique<MqttPublisher>(config.outputs, *address, password);
        if (!mqtt->Start(error)) {
            return false;
        }
        mqtt_ = std::move(mqtt);
    } else if (config.outputs.mqtt.isEmpty() && mqtt_) {
        mqtt_->Finish();
        mqtt_.reset();
    }
    // Sensors no longer configured leave Home Assistant and the broker.
    if (mqtt_ && sameMqtt) {
        for (const SensorMetrics& old : sensors_) {
            const bool stays = std::any_of(sensors.begin(), sensors.end(),
                                           [&](const auto& m) { return m.id.name == old.id.name; });
            if (!stays) {
                for (const QString& value :
                     {QStringLiteral("temperature"), QStringLiteral("humidity")}) {
                    if (!outputs_.discoveryPrefix.isEmpty()) {
                        mqtt_->Forget(DiscoveryConfig(outputs_, old.id, value).first);
                    }
                }
                mqtt_->Forget(Topic(outputs_, old.id, "availability"));
            }
        }
    }
    outputs_ = config.outputs;
    sensors_ = std::move(sensors);
    csv_.clear();
    csv_.resize(sensors_.size());
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        csv_[i].name = sensors_[i].id.name;
    }
    if (mqtt_) {
        for (const SensorMetrics& m : sensors_) {
            if (!outputs_.discoveryPrefix.isEmpty()) {
                for (const QString& value :
                     {QStringLiteral("temperature"), QStringLiteral("humidity")}) {
                    const auto [topic, payload] = DiscoveryConfig(outputs_, m.id, value);
                    mqtt_->Retain(topic, payload);
                }
            }
            mqtt_->Retain(Topic(outputs_, m.id, "availability"), m.last && m.last->Up()
                                                                     ? QStringLiteral("online")
                                                                     : QStringLiteral("offline"));
        }
    }
    return true;
}

void SiteOutputs::Take(std::size_t index, const Polled& p)
{
    // Under the shared lock only what the textfile's writer reads: the
    // sensor's figures. The CSV line goes to the CSV writer's queue and the
    // state message to MQTT after it, so that the lines' threads wait
    // neither on each other nor on the disk.
    SensorIdentity id;
    QString csvDir;
    bool availabilityChanged = false;
    {
        std::lock_guard lock(mutex_);
        if (index >= sensors_.size()) {
            return;
        }
        SensorMetrics& m = sensors_[index];
        const bool wasUp = m.last && m.last->Up();
        availabilityChanged = wasUp != p.Up() || !m.last.has_value();
        for (const State s : p.tries) {
            m.counters.Count(s);
        }
        if (p.Up()) {
            m.lastSuccess = p.time;
        }
        m.last = p;
        // The writer waits for the first reading after its last write; the
        // ones after it, before its next write, are in that write anyway.
        if (!outputs_.prometheus.isEmpty() && !dirty_) {
            dirty_ = true;
            wake_.notify_all();
        }
        csvDir = outputs_.csvDir;
        if (mqtt_) {
            id = m.id;
        }
    }
    if (!csvDir.isEmpty() && p.record) {
        csvWriter_.Post([this, index, p, csvDir] { WriteCsv(index, p, csvDir); });
    }
    if (mqtt_) {
        mqtt_->Publish(Topic(outputs_, id, "state"), StateJson(id, p));
        if (availabilityChanged) {
            mqtt_->Retain(Topic(outputs_, id, "availability"),
                          p.Up() ? QStringLiteral("online") : QStringLiteral("offline"));
        }
    }
}

void SiteOutputs::Finish(bool down)
{
    StopWriter();
    DrainCsv();
    std::lock_guard lock(mutex_);
    if (down) {
        // Nobody reads the sensors from now on: node_exporter would go on
        // serving the last readings as if they were fresh.
        for (SensorMetrics& m : sensors_) {
            if (m.last) {
                m.last->record.reset();
            } else {
                m.last = Polled{};
            }
        }
    }
    if (!outputs_.prometheus.isEmpty()) {
        WritePrometheus(outputs_.prometheus, SitePrometheusText(sensors_).toUtf8());
    }
    for (CsvState& c : csv_) {
        c.file.reset();
    }
    if (mqtt_) {
        for (const SensorMetrics& m : sensors_) {
            mqtt_->Retain(Topic(outputs_, m.id, "availability"), QStringLiteral("offline"));
        }
        mqtt_->Finish();
        mqtt_.reset();
    }
}

// Only ever on one thread at a time: the writer's, or Finish's once the
// writer has ended.
void SiteOutputs::WritePrometheus(const QString& path, const QByteArray& text)
{
    // Looked at before each write: a device, a pipe or a folder put at the
    // path since is left alone, not replaced by the rename.
    QString why = PrometheusPathProblem(path);
    if (why.isEmpty()) {
        QSaveFile file(path);
        // The mode set each time: QSaveFile would otherwise keep the old
        // file's, or take the umask's (the unit's 0027 shuts node_exporter out).
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kTextfilePermissions) ||
            file.write(text) != text.size() || !file.commit()) {
            why = file.errorString();
        }
    }
    if (!why.isEmpty()) {
        if (!prometheusFailing_) {
            LogLine(QStringLiteral("cannot write %1: %2; trying again at the next reading")
                        .arg(path, why));
            prometheusFailing_ = true;
        }
        return;
    }
    if (prometheusFailing_) {
        LogLine(QStringLiteral("writing %1 again").arg(path));
        prometheusFailing_ = false;
    }
}

void SiteOutputs::WriteCsv(std::size_t index, const Polled& p, const QString& csvDir)
{
    CsvState& c = csv_[index];
    const QDateTime local = LocalOf(p.time);  // the file's day and the line's time
    const QString day = local.date().toString(Qt::ISODate);
    const QString path = QDir(csvDir).filePath(QStringLiteral("%1-%2.csv").arg(c.name, day));
    QString why;
    if (!c.file || !c.file->Recording() || c.day != day) {
        c.file = std::make_unique<link::ReadingCsvFile>();
        c.day = day;
        QDir().mkpath(csvDir);
        if (!c.file->Open(path)) {
            why = c.file->Error();
        }
    }
    if (why.isEmpty()) {
        link::Reading r;
        r.address = static_cast<std::uint8_t>(p.record->address);
        r.rawTemperature = p.record->rawTemperature;
        r.rawHumidity = p.record->rawHumidity;
        if (!c.file->Append(r, local)) {
            why = c.file->Error();
        }
    }
    if (!why.isEmpty()) {
        if (!c.failing) {
            LogLine(QStringLiteral("cannot write %1: %2; trying again at the next reading")
                        .arg(path, why));
            c.failing = true;
        }
        return;
    }
    if (c.failing) {
        LogLine(QStringLiteral("writing %1 again").arg(path));
        c.failing = false;
    }
}

}  // namespace tq::cli
