// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include "cli/bus.h"
#include "cli/monitor_config.h"
#include "cli/outcome.h"
#include "cli/prometheus.h"
#include "cli/site_outputs.h"
#include "cli/values.h"
#include "protocol/reading_record.h"
#include "protocol/reply.h"
#include "protocol/requests.h"

namespace tq::cli {

namespace {

using protocol::ReadingRecord;
using protocol::ReplyCheck;

// Ctrl-C or SIGTERM asks for a stop: the flag is looked at between readings
// and between the addresses of a scan, and the byte in the pipe wakes the
// wait between readings.
int gStopPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int)
{
    gStopRequested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gStopPipe[1], &byte, 1);
}

void Err(const QString& line)
{
    const QByteArray bytes = (QStringLiteral("tq2296e-cli: ") + line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Standard output that could not be written (a full disk, a closed
// descriptor) is said once; the command then ends with kOutputFailed.
bool gOutFailed = false;

void OutFailed(int err)
{
    if (!gOutFailed) {
        gOutFailed = true;
        Err(QStringLiteral("cannot write to standard output: %1")
                .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
}

void Out(const QString& line)
{
    WriteOut(line + QLatin1Char('\n'));
}

QString Value(std::uint16_t word, bool json)
{
    if (protocol::KindOf(word) == protocol::WordKind::Fault) {
        return json ? QStringLiteral("null") : QStringLiteral("(faulty element)");
    }
    return QString::number(protocol::ReadingOf(word), 'f', 2);
}

// A reading with its unit, in text output.
QString TextValue(std::uint16_t word, const QString& unit)
{
    return protocol::KindOf(word) == protocol::WordKind::Fault ? Value(word, false)
                                                               : Value(word, false) + unit;
}

QString JsonString(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out + QLatin1Char('"');
}

// The reading's time as local time with its offset; the record holds it in
// UTC, which costs no time-zone lookup when it is not printed (text output).
ReadingRecord InLocalTime(const ReadingRecord& r)
{
    ReadingRecord local = r;
    local.time = r.time.toLocalTime();
    return local;
}

QString ReadingLine(Format format, const ReadingRecord& r, qint64 responseMs,
                    const QString& extraJson = {})
{
    const QString state =
        protocol::HasFault(r) ? QStringLiteral("sensor fault") : QStringLiteral("ok");
    switch (format) {
        case Format::Json:
            return QStringLiteral(
                       "{\"time\":%1,\"address\":%2,\"temperature\":%3,\"humidity\":%4,"
                       "\"raw\":[%5,%6],\"state\":%7,\"response_ms\":%8%9}")
                .arg(JsonString(protocol::RecordTime(r.time.toLocalTime())))
                .arg(r.address)
                .arg(Value(r.rawTemperature, true), Value(r.rawHumidity, true))
                .arg(r.rawTemperature)
                .arg(r.rawHumidity)
                .arg(JsonString(state))
                .arg(responseMs)
                .arg(extraJson);
        case Format::Csv:
            return protocol::CsvLine(InLocalTime(r));
        case Format::Text:
            break;
    }
    return QStringLiteral("address %1  temperature %2  humidity %3  %4  %5 ms")
        .arg(r.address)
        .arg(TextValue(r.rawTemperature, QStringLiteral(" °C")),
             TextValue(r.rawHumidity, QStringLiteral(" %RH")), state)
        .arg(responseMs);
}

// The line of a reading that got no intact reply, in JSON and CSV (text
// output says it on standard error): the state, the readings empty.
QString FailureLine(Format format, const Outcome& o)
{
    const QString time = protocol::RecordTime(QDateTime::currentDateTime());
    // No reply, no response time: also for a device gone.
    const QString response = o.replied ? QString::number(o.responseMs) : QStringLiteral("null");
    if (format == Format::Json) {
        return QStringLiteral(
                   "{\"time\":%1,\"address\":%2,\"temperature\":null,"
                   "\"humidity\":null,\"raw\":[null,null],\"state\":%3,"
                   "\"response_ms\":%4}")
            .arg(JsonString(time))
            .arg(o.address)
            .arg(JsonString(StateName(o.state)), response);
    }
    return QStringLiteral("%1,%2,,,,,%3").arg(time).arg(o.address).arg(StateName(o.state));
}

QString FaultMessage(const ReadingRecord& r)
{
    const bool t = protocol::KindOf(r.rawTemperature) == protocol::WordKind::Fault;
    const bool h = protocol::KindOf(r.rawHumidity) == protocol::WordKind::Fault;
    const QString which = t && h ? QStringLiteral("faulty temperature and humidity elements")
                          : t    ? QStringLiteral("a faulty temperature element")
                                 : QStringLiteral("a faulty humidity element");
    return QStringLiteral("the sensor at address %1 reports %2").arg(r.address).arg(which);
}

class Session
{
public:
    explicit Session(const Invocation& inv) : inv_(inv) {}

    int OpenPort()
    {
        QString error;
        // Set first: a stop also ends a connect across the network.
        bus_.SetStopFd(gStopPipe[0]);
        if (!bus_.Open(inv_.device, inv_.baud, &error)) {
            if (gStopRequested != 0) {
                Err(QStringLiteral("stopped while connecting to %1").arg(inv_.device.trimmed()));
                return kInterrupted;
            }
            Err(error);
            return kPortNotOpened;
        }
        if (inv_.verbose) {
            for (const QString& note : bus_.Notes()) {
                Err(note);
            }
        }
        return kOk;
    }

    // One measurement at `address`: its outcome, with the exchange behind it
    // in `e`. Every attempt is counted in the line's counters.
    Outcome Measure(int address, Exchange* e, Retry retry = Retry::Any)
    {
        return Measure(address, e, retry, Waits(inv_.timeoutMs));
    }
    Outcome Measure(int address, Exchange* e, Retry retry, Waits waits)
    {
        const auto query = protocol::MeasurementQuery(static_cast<std::uint8_t>(address),
                                                      protocol::kReadHolding, 0, 2);
        *e = bus_.Ask(query, protocol::ReplyLength(2), waits, inv_.retries, retry);
        Note(*e);
        Outcome o;
        o.address = address;
        o.state = StateOf(e->check, e->lost);
        o.responseMs = e->responseMs;
        o.replied = !e->reply.isEmpty();
        o.attempts = e->attempts;
        o.exceptionCode = protocol::ExceptionCode(e->reply);
        if (e->check != ReplyCheck::Intact) {
            return o;
        }
        const auto words = protocol::RegisterWords(e->reply, protocol::ReplyLength(2));
        ReadingRecord r;
        // In UTC: local time, with its time-zone lookup, only where it is printed.
        r.time = QDateTime::currentDateTimeUtc();
        r.address = address;
        r.rawTemperature = words.at(0);
        r.rawHumidity = words.at(1);
        o.reading = r;
        return o;
    }

    // Counts the exchange's attempts, and says once that replies come late.
    void Note(const Exchange& e)
    {
        for (const State s : e.tries) {
            counters_.Count(s);
        }
        if (e.lateMs >= 0 && !lateSaid_) {
            lateSaid_ = true;
            Err(scanAgainMs_ > 0
                    ? QStringLiteral("replies arrive after the scan's timeout (about %1 ms): a "
                                     "damaged or late answer is asked for again with %2 ms")
                          .arg(e.lateMs)
                          .arg(scanAgainMs_)
                    : QStringLiteral("replies arrive after the timeout (about %1 ms): raise "
                                     "--timeout")
                          .arg(e.lateMs));
        }
    }

    // A scan's earlier address whose reply came in a later one's wait: it
    // answers late, and is no answer of the address being asked.
    void NoteLateAddress(const Exchange& e, int asked)
    {
        if (e.lateFrom < 0) {
            return;
        }
        Err(QStringLiteral("address %1 answers after the timeout: its reply came about %2 ms "
                           "after its request, while address %3 was asked; %4")
                .arg(e.lateFrom)
                .arg(e.lateFromMs)
                .arg(asked)
                .arg(scanAgainMs_ > 0 ? QStringLiteral("asked again with %1 ms").arg(scanAgainMs_)
                                      : QStringLiteral("raise --timeout")));
    }

    // What --verbose says of the scan's timeouts.
    QString ScanWaitsNote(const Waits& waits) const
    {
        if (inv_.timeoutGiven) {
            return QStringLiteral("scan: each address is asked with --timeout %1 ms")
                .arg(waits.first);
        }
        if (bus_.Remote()) {
            return QStringLiteral(
                       "scan: each address is asked with the timeout of %1 ms: across "
                       "the network the line's delay is not known from its rate "
                       "(--timeout sets it)")
                .arg(waits.first);
        }
        return QStringLiteral(
                   "scan: each address is asked with a timeout of %1 ms at %2 baud "
                   "(request and reply on the line, %3 ms for the sensor to answer, "
                   "%4 ms for the adapter), a damaged or late answer again with %5 ms")
            .arg(waits.first)
            .arg(bus_.Line().rate)
            .arg(kSensorAnswerMs)
            .arg(kAdapterAllowanceMs)
            .arg(waits.again);
    }

    void ReportFailure(int address, const Exchange& e)
    {
        Err(QStringLiteral("no valid reply from address %1 on %2: %3")
                .arg(address)
                .arg(bus_.Device(), Describe(e, inv_.timeoutMs)));
    }

    // A reading that got no intact reply: a line in JSON and CSV, the
    // reason on standard error.
    void ReportFailedReading(const Outcome& o, const Exchange& e)
    {
        if (inv_.format != Format::Text) {
            Out(FailureLine(inv_.format, o));
        }
        ReportFailure(o.address, e);
    }

    void Header()
    {
        if (inv_.format == Format::Csv) {
            Out(protocol::CsvHeader());
        }
    }

    int Stopped()
    {
        Err(QStringLiteral("stopped before the answer came"));
        return kInterrupted;
    }

    int Read()
    {
        Exchange e;
        const Outcome o = Measure(inv_.address, &e);
        if (e.stopped) {
            return Stopped();
        }
        Header();
        if (!o.reading) {
            ReportFailedReading(o, e);
            return kNoValidReply;
        }
        Out(ReadingLine(inv_.format, *o.reading, e.responseMs));
        if (protocol::HasFault(*o.reading)) {
            Err(FaultMessage(*o.reading));
            return kSensorFault;
        }
        return kOk;
    }

    int Watch()
    {
        MetricsState metrics;
        metrics.port = inv_.port;
        metrics.address = inv_.address;
        Header();
        int status = kOk;
        bool readingDone = false;
        bool writeFailed = false;
        QString lastWriteError;
        for (int n = 0; (inv_.count == 0 || n < inv_.count) && !gOutFailed; ++n) {
            if (n > 0 && !Pause(inv_.intervalMs)) {
                break;
            }
            Exchange e;
            const Outcome o = Measure(inv_.address, &e);
            if (e.stopped) {
                // A reading cut short is no reading: nothing is printed or
                // counted for it but the requests that went out.
                if (!readingDone) {
                    return Stopped();
                }
                metrics.counters = counters_;
                WriteMetrics(metrics, &writeFailed, &lastWriteError);
                break;
            }
            readingDone = true;
            metrics.outcome = o;
            metrics.counters = counters_;
            if (o.reading) {
                metrics.lastSuccess = o.reading->time;
                Out(ReadingLine(inv_.format, *o.reading, e.responseMs));
                status = protocol::HasFault(*o.reading) ? kSensorFault : kOk;
                if (status == kSensorFault) {
                    Err(FaultMessage(*o.reading));
                }
            } else {
                ReportFailedReading(o, e);
                status = kNoValidReply;
            }
            WriteMetrics(metrics, &writeFailed, &lastWriteError);
            if (e.lost || gStopRequested || gOutFailed) {
                break;
            }
        }
        return writeFailed ? kOutputFailed : status;
    }

    // A watch of several sensors, or with the site's outputs: the sensors of
    // the line in turn each round, a round every --interval (from the start
    // of one to the start of the next), their readings into the outputs of
    // the monitor. The exit status is that of the last round's worst sensor:
    // no valid reply (3) before a sensor fault (5) before ok.
    int WatchSite()
    {
        std::vector<int> addresses = inv_.addresses;
        if (addresses.empty()) {
            addresses.push_back(inv_.address);
        }
        MonitorConfig config;
        config.outputs.prometheus = inv_.prometheus;
        config.outputs.csvDir = inv_.csvDir;
        config.outputs.mqtt = inv_.mqtt;
        config.outputs.mqttPasswordFile = inv_.mqttPasswordFile;
        config.outputs.mqttCaFile = inv_.mqttCaFile;
        // Its own availability topic, beside a monitor on the same prefix:
        // its end must not mark the monitor's sensors unavailable.
        char host[64] = {};
        ::gethostname(host, sizeof host - 1);
        QString self = QStringLiteral("%1-%2").arg(QString::fromLocal8Bit(host)).arg(::getpid());
        self.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
        config.outputs.mqttInstance = QStringLiteral("watch/") + self;
        LineConfig line;
        line.name = QStringLiteral("line");
        line.port = inv_.port;
        line.device = inv_.device;
        // Names for the topics and files: the device's own name and the
        // address, e.g. ttyUSB0-3.
        QString base = QFileInfo(inv_.device).fileName();
        base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
        for (const int a : addresses) {
            SensorConfig s;
            s.name = QStringLiteral("%1-%2").arg(base.left(56)).arg(a);
            s.address = a;
            s.intervalMs = inv_.intervalMs;
            line.sensors.push_back(s);
        }
        config.lines.push_back(line);
        SiteOutputs outputs;
        QString error;
        if (!outputs.Configure(config, &error)) {
            Err(error);
            return kBadUsage;
        }
        Header();
        std::vector<int> up(addresses.size(), -1);
        int status = kOk;
        bool readingDone = false;
        for (int n = 0; inv_.count == 0 || n < inv_.count; ++n) {
            if (n > 0) {
                const qint64 left = inv_.intervalMs - round_.elapsed();
                if (!Pause(static_cast<int>(std::max<qint64>(left, 0)))) {
                    break;
                }
            }
            round_.start();
            int worst = kOk;
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                Exchange e;
                const Outcome o = Measure(addresses[i], &e);
                if (e.stopped) {
                    outputs.Finish();
                    return readingDone ? status : Stopped();
                }
                readingDone = true;
                Polled p;
                p.time = QDateTime::currentDateTimeUtc();
                p.record = o.reading;
                p.state = o.state;
                p.tries = e.tries;
                p.responseMs = e.responseMs;
                p.replied = !e.reply.isEmpty();
                outputs.Take(i, p);
                int s = kNoValidReply;
                if (o.reading) {
                    Out(ReadingLine(inv_.format, *o.reading, e.responseMs));
                    s = protocol::HasFault(*o.reading) ? kSensorFault : kOk;
                    if (s == kSensorFault) {
                        Err(FaultMessage(*o.reading));
                    }
                } else {
                    ReportFailedReading(o, e);
                }
                const int nowUp = o.reading ? 1 : 0;
                if (nowUp != up[i] && (nowUp == 0 || up[i] == 0)) {
                    Err(nowUp == 0 ? QStringLiteral("address %1 is down").arg(addresses[i])
                                   : QStringLiteral("address %1 is up again").arg(addresses[i]));
                }
                up[i] = nowUp;
                if (s == kNoValidReply || (s == kSensorFault && worst == kOk)) {
                    worst = s;
                }
                if (e.lost) {
                    outputs.Finish();
                    return kNoValidReply;
                }
                if (gStopRequested) {
                    break;
                }
            }
            status = worst;
            if (gStopRequested) {
                break;
            }
        }
        outputs.Finish();
        return status;
    }

    int Address()
    {
        const auto request = protocol::AddressRead();
        const Exchange e =
            bus_.Ask(request, protocol::ReplyLength(1), inv_.timeoutMs, inv_.retries);
        Note(e);
        if (e.stopped) {
            return Stopped();
        }
        if (e.check != ReplyCheck::Intact) {
            ReportFailure(protocol::kAnySensor, e);
            return kNoValidReply;
        }
        const int address = protocol::RegisterWords(e.reply, protocol::ReplyLength(1)).at(0);
        switch (inv_.format) {
            case Format::Json:
                Out(QStringLiteral("{\"address\":%1,\"response_ms\":%2}")
                        .arg(address)
                        .arg(e.responseMs));
                break;
            case Format::Csv:
                Out(QStringLiteral("address"));
                Out(QString::number(address));
                break;
            case Format::Text:
                Out(QStringLiteral("address %1").arg(address));
                break;
        }
        return kOk;
    }

    int SetAddress(int from, int to)
    {
        if (!inv_.force) {
            // A second device at NEW would leave two answering one address:
            // the address is asked first, and silence there lets the change go.
            Exchange probe;
            const Outcome there = Measure(to, &probe, Retry::Damage);
            if (probe.stopped) {
                return Stopped();
            }
            if (probe.lost) {
                ReportFailure(to, probe);
                return kNoValidReply;
            }
            if (there.state != State::NoReply) {
                Err(QStringLiteral("address %1 is already taken on %2: a device answers there "
                                   "(%3); nothing was changed (--force changes it anyway)")
                        .arg(to)
                        .arg(bus_.Device(), there.reading ? QStringLiteral("an intact reading")
                                                          : Describe(probe, inv_.timeoutMs)));
                return kAddressTaken;
            }
        }
        const auto request =
            protocol::AddressChange(static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to));
        // A standard slave echoes the change from the address it was asked
        // at, then takes the new one; this sensor echoes it from the new one.
        // Either echo is the answer, and the measurement at NEW confirms it.
        // A damaged echo still means the sensor took the request, and so
        // perhaps the address: asking OLD again would go unheard, so the
        // measurement at NEW decides.
        Exchange e = bus_.Ask(request, request, protocol::ReplyLength(2) - 1, inv_.timeoutMs,
                              inv_.retries, Retry::Silence, static_cast<std::uint8_t>(to));
        Note(e);
        if (e.stopped) {
            return Stopped();
        }
        if (e.check == ReplyCheck::Intact && !EchoMatches(request, e.reply)) {
            e.check = ReplyCheck::WrongFunction;
        }
        if (e.check == ReplyCheck::Exception) {
            const std::uint8_t code = protocol::ExceptionCode(e.reply);
            Err(QStringLiteral("the device at address %1 on %2 refused the address change: %3")
                    .arg(from)
                    .arg(bus_.Device(), ExceptionText(code)));
            return kNoValidReply;
        }
        const bool damaged = e.check == ReplyCheck::Incomplete || e.check == ReplyCheck::BadCrc;
        // A lost echo may still have been a change made: the sensor takes
        // the address as it answers, and the reply can be lost on the way.
        // The measurement at NEW decides.
        const bool lost = e.check == ReplyCheck::None && !e.lost;
        if (e.check != ReplyCheck::Intact && !damaged && !lost) {
            ReportFailure(from, e);
            return kNoValidReply;
        }
        Exchange m;
        const Outcome at = Measure(to, &m);
        if (m.stopped) {
            return Stopped();
        }
        if (!at.reading && lost) {
            Err(QStringLiteral("no reply to the address change from address %1 on %2 (%3), and "
                               "address %4 does not answer a measurement either: %5")
                    .arg(from)
                    .arg(bus_.Device(), Describe(e, inv_.timeoutMs))
                    .arg(to)
                    .arg(Describe(m, inv_.timeoutMs)));
            return kNoValidReply;
        }
        if (!at.reading && damaged) {
            ReportFailure(from, e);
            return kNoValidReply;
        }
        if (lost) {
            Err(QStringLiteral("the reply to the address change was lost, but address %1 answers: "
                               "the change was made")
                    .arg(to));
        }
        if (!at.reading) {
            Err(QStringLiteral("the address change was echoed, but address %1 does not answer a "
                               "measurement: %2")
                    .arg(to)
                    .arg(Describe(m, inv_.timeoutMs)));
            return kNoValidReply;
        }
        const ReadingRecord& r = *at.reading;
        if (inv_.format == Format::Text) {
            Out(QStringLiteral("address changed from %1 to %2").arg(from).arg(to));
        }
        Header();
        Out(ReadingLine(inv_.format, r, m.responseMs,
                        QStringLiteral(",\"old_address\":%1").arg(from)));
        if (protocol::HasFault(r)) {
            Err(FaultMessage(r));
            return kSensorFault;
        }
        return kOk;
    }

    int Calibrate(protocol::Correction which, double hundredths, std::uint16_t word)
    {
        const auto request = protocol::CorrectionWrite(which, word);
        Exchange e = bus_.Ask(request, protocol::ReplyLength(2) - 1, inv_.timeoutMs, inv_.retries);
        Note(e);
        if (e.stopped) {
            return Stopped();
        }
        if (e.check == ReplyCheck::Intact && !EchoMatches(request, e.reply)) {
            e.check = ReplyCheck::WrongFunction;
        }
        if (e.check != ReplyCheck::Intact) {
            ReportFailure(protocol::kAnySensor, e);
            return kNoValidReply;
        }
        const QString name = which == protocol::Correction::Temperature
                                 ? QStringLiteral("temperature")
                                 : QStringLiteral("humidity");
        const int address = static_cast<std::uint8_t>(e.reply[0]);
        const QString hex = QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')).toUpper();
        // The sensor reads the word as signed hundredths: what it will add to
        // its readings, which for an entry beyond the word's range (65535)
        // is not the entry.
        const int applied = static_cast<std::int16_t>(word);
        const QString appliedText = QString::number(applied / 100.0, 'f', 2);
        switch (inv_.format) {
            case Format::Json:
                Out(QStringLiteral("{\"correction\":%1,\"hundredths\":%2,\"word\":%3,"
                                   "\"address\":%4,\"response_ms\":%5,\"applied\":%6}")
                        .arg(JsonString(name))
                        .arg(hundredths)
                        .arg(word)
                        .arg(address)
                        .arg(e.responseMs)
                        .arg(appliedText));
                break;
            case Format::Csv:
                Out(QStringLiteral("correction,hundredths,word,address,applied"));
                Out(QStringLiteral("%1,%2,%3,%4,%5")
                        .arg(name)
                        .arg(hundredths)
                        .arg(word)
                        .arg(address)
                        .arg(appliedText));
                break;
            case Format::Text:
                Out(QStringLiteral("%1 correction %2 hundredths (word %3) written, echoed by "
                                   "address %4: the sensor adds %5 to its readings")
                        .arg(name)
                        .arg(hundredths)
                        .arg(hex)
                        .arg(address)
                        .arg(appliedText));
                break;
        }
        return kOk;
    }

    int Scan()
    {
        // A silent address is asked once, on a serial line at the scan's own
        // short timeout; a damaged or late answer again with the long one.
        const Waits waits = ScanWaits(inv_.timeoutGiven ? inv_.timeoutMs : 0, inv_.timeoutMs,
                                      bus_.Remote(), bus_.Line());
        const bool askAgain = waits.again > waits.first;
        scanAgainMs_ = askAgain ? waits.again : 0;
        if (inv_.verbose) {
            Err(ScanWaitsNote(waits));
        }
        const bool bar = ::isatty(STDERR_FILENO) == 1;
        const auto clearBar = [bar] {
            if (bar) {
                std::fputs("\r\033[K", stderr);
                std::fflush(stderr);
            }
        };
        int found = 0;
        QStringList damaged;
        QStringList refused;
        std::array<bool, 256> listed{};  // answered, and listed
        // An address's answer, listed; silence and another address's reply
        // are none.
        const auto list = [&](int address, const Outcome& o, const Exchange& e) {
            if (o.state == State::NoReply || e.check == ReplyCheck::WrongAddress) {
                return;
            }
            clearBar();
            listed[static_cast<std::size_t>(address)] = true;
            if (o.reading) {
                ++found;
                Out(ReadingLine(inv_.format, *o.reading, e.responseMs));
                return;
            }
            // Something answers at this address, but not intact: listed with
            // its state, so that a device behind noise is not taken for none.
            (o.state == State::Exception ? refused : damaged) << QString::number(address);
            if (inv_.format == Format::Text) {
                Out(QStringLiteral("address %1  %2  %3")
                        .arg(address)
                        .arg(StateName(o.state), Describe(e, waits.again)));
            } else {
                Out(FailureLine(inv_.format, o));
            }
        };
        Header();
        int a = inv_.from;
        int last = inv_.from - 1;  // the last address whose request was written
        bool cut = false;          // stopped in the middle of an address's asking
        for (; a <= inv_.to && gStopRequested == 0 && !gOutFailed; ++a) {
            if (bar) {
                Progress(a - inv_.from, inv_.to - inv_.from + 1, found);
            }
            Exchange e;
            // A silent address has no sensor; only a damaged reply is asked again.
            const Outcome o = Measure(a, &e, Retry::Scan, waits);
            if (e.sent) {
                last = a;
            }
            if (e.lateFrom >= 0) {
                clearBar();
                NoteLateAddress(e, a);
            }
            if (e.stopped) {
                cut = true;
                break;
            }
            if (e.lost) {
                clearBar();
                ReportFailure(a, e);
                return kNoValidReply;
            }
            // An earlier address that answered after the short timeout is a
            // sensor all the same: it is asked again with the long one, and
            // listed before this address.
            const int late = e.lateFrom;
            if (askAgain && late >= inv_.from && late < a &&
                !listed[static_cast<std::size_t>(late)]) {
                Exchange again;
                const Outcome lateOutcome = Measure(late, &again, Retry::Scan, Waits(waits.again));
                if (again.stopped) {
                    cut = true;
                    break;
                }
                if (again.lost) {
                    clearBar();
                    ReportFailure(late, again);
                    return kNoValidReply;
                }
                list(late, lateOutcome, again);
            }
            // A reply from another address is not this address's answer (a
            // late one, said above, or another device's noise).
            list(a, o, e);
        }
        clearBar();
        if (gOutFailed) {
            return kOutputFailed;
        }
        const QString asked =
            last < inv_.from ? QStringLiteral("no address was asked")
            : last == inv_.from
                ? QStringLiteral("address %1 was asked").arg(inv_.from)
                : QStringLiteral("addresses %1 ... %2 were asked").arg(inv_.from).arg(last);
        const bool interrupted = cut || a <= inv_.to;
        if (cut) {
            Err(QStringLiteral("scan stopped at address %1 before its reply: %2")
                    .arg(a)
                    .arg(asked));
        } else if (interrupted) {
            Err(QStringLiteral("scan stopped before address %1: %2").arg(a).arg(asked));
        }
        if (found == 0) {
            QStringList without;
            if (!damaged.isEmpty()) {
                without << QStringLiteral("damaged replies from %1")
                               .arg(damaged.join(QStringLiteral(", ")));
            }
            if (!refused.isEmpty()) {
                without
                    << QStringLiteral("exceptions from %1").arg(refused.join(QStringLiteral(", ")));
            }
            const QString what = without.isEmpty()
                                     ? QStringLiteral("no sensor answered")
                                     : QStringLiteral("no sensor answered intact (%1)")
                                           .arg(without.join(QStringLiteral("; ")));
            if (last < inv_.from) {
                Err(QStringLiteral("%1 on %2: no address was asked").arg(what, bus_.Device()));
            } else {
                Err(QStringLiteral("%1 on %2 at addresses %3 ... %4")
                        .arg(what, bus_.Device())
                        .arg(inv_.from)
                        .arg(last));
            }
        }
        // Cut short like any other command, with what it found listed.
        if (interrupted) {
            return kInterrupted;
        }
        return found == 0 ? kNoValidReply : kOk;
    }

private:
    void WriteMetrics(const MetricsState& metrics, bool* failed, QString* lastError)
    {
        if (inv_.prometheus.isEmpty()) {
            return;
        }
        QString error;
        if (!WritePrometheusFile(inv_.prometheus, PrometheusText(metrics), &error)) {
            *failed = true;
            // Said when it first fails and when the reason changes, not at
            // every reading.
            if (error != *lastError) {
                Err(error);
            }
            *lastError = error;
        } else {
            lastError->clear();
        }
    }

    static bool EchoMatches(const protocol::CommandBuffer& request, const QByteArray& reply)
    {
        for (int i = 1; i < 6; ++i) {
            if (static_cast<std::uint8_t>(reply[i]) != request[static_cast<std::size_t>(i)]) {
                return false;
            }
        }
        return true;
    }

    static void Progress(int done, int total, int found)
    {
        constexpr int kWidth = 30;
        const int filled = total > 0 ? done * kWidth / total : kWidth;
        std::fprintf(stderr, "\r[%s%s] %d/%d, %d found", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done, total, found);
        std::fflush(stderr);
    }

    // Waits between readings; false when a stop was asked for. The wait is
    // the system's own, with no event loop to turn: nothing else is due.
    static bool Pause(int ms)
    {
        const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
        while (gStopRequested == 0) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0) {
                break;
            }
            pollfd stop{gStopPipe[0], POLLIN, 0};
            ::poll(&stop, gStopPipe[0] >= 0 ? 1 : 0, static_cast<int>(left));
        }
        return gStopRequested == 0;
    }

    const Invocation& inv_;
    QElapsedTimer round_;
    Bus bus_;
    LineCounters counters_;
    bool lateSaid_ = false;
    // A scan at its own short timeout: the long one its second asks wait
    // (0: no scan, or --timeout for all).
    int scanAgainMs_ = 0;
};

}  // namespace

bool WriteOut(const QString& text)
{
    if (gOutFailed) {
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    const bool ok = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()),
                                stdout) == static_cast<std::size_t>(bytes.size()) &&
                    std::fflush(stdout) == 0;
    if (!ok) {
        OutFailed(errno != 0 ? errno : EIO);
    }
    return ok;
}

int FinishOutput(int status)
{
    errno = 0;
    if (!gOutFailed && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        OutFailed(errno != 0 ? errno : EIO);
    }
    return gOutFailed ? kOutputFailed : status;
}

void HoldClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Standard output read-only: writing to it fails, and is said.
            const int flags = fd == STDERR_FILENO ? O_WRONLY : O_RDONLY;
            const int held = ::open("/dev/null", flags | O_CLOEXEC);
            if (held >= 0 && held != fd) {
                ::close(held);  // a lower one was free after all: leave it
            }
        }
    }
}

void InstallStopSignals()
{
    if (::pipe(gStopPipe) != 0) {
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    // Output under way goes on, so that the last line is whole.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int Run(const Invocation& inv)
{
    Session session(inv);
    // Values are checked before the port is touched: bad usage sends nothing.
    std::optional<std::uint16_t> word;
    double hundredths = 0;
    protocol::Correction which = protocol::Correction::Temperature;
    if (inv.command == QLatin1String("calibrate")) {
        which = inv.arguments.at(0) == QLatin1String("humidity")
                    ? protocol::Correction::Humidity
                    : protocol::Correction::Temperature;
        hundredths = *ParseNumber(inv.arguments.at(1));
        word = protocol::CorrectionWord(hundredths);
    }
    if (const int status = session.OpenPort(); status != kOk) {
        return status;
    }
    if (inv.command == QLatin1String("read")) {
        return session.Read();
    }
    if (inv.command == QLatin1String("watch")) {
        if (inv.addresses.size() > 1 || !inv.mqtt.isEmpty() || !inv.csvDir.isEmpty()) {
            return session.WatchSite();
        }
        return session.Watch();
    }
    if (inv.command == QLatin1String("address")) {
        return session.Address();
    }
    if (inv.command == QLatin1String("set-address")) {
        return session.SetAddress(inv.arguments.at(0).toInt(), inv.arguments.at(1).toInt());
    }
    if (inv.command == QLatin1String("calibrate")) {
        return session.Calibrate(which, hundredths, *word);
    }
    return session.Scan();
}

}  // namespace tq::cli
