#include "cli/commands.h"

#include <poll.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include <QDateTime>
#include <QDeadlineTimer>

#include "protocol/reading_record.h"
#include "protocol/reply.h"
#include "protocol/requests.h"
#include "cli/bus.h"
#include "cli/prometheus.h"
#include "cli/values.h"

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

void Out(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const QString& line)
{
    const QByteArray bytes = (QStringLiteral("tq2296e-cli: ") + line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString Value(std::uint16_t word, bool json)
{
    if (protocol::KindOf(word) == protocol::WordKind::Fault) {
        return json ? QStringLiteral("null") : QStringLiteral("fault");
    }
    return QString::number(protocol::ReadingOf(word), 'f', 2);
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
    return QStringLiteral("address %1  temperature %2 °C  humidity %3 %RH  %4  %5 ms")
        .arg(r.address)
        .arg(Value(r.rawTemperature, false), Value(r.rawHumidity, false), state)
        .arg(responseMs);
}

QString FaultMessage(const ReadingRecord& r)
{
    const bool t = protocol::KindOf(r.rawTemperature) == protocol::WordKind::Fault;
    const bool h = protocol::KindOf(r.rawHumidity) == protocol::WordKind::Fault;
    const QString which = t && h ? QStringLiteral("temperature and humidity elements")
                          : t    ? QStringLiteral("temperature element")
                                 : QStringLiteral("humidity element");
    return QStringLiteral("the sensor at address %1 reports a faulty %2").arg(r.address).arg(which);
}

class Session
{
public:
    explicit Session(const Invocation& inv) : inv_(inv) {}

    int OpenPort()
    {
        QString error;
        if (!bus_.Open(inv_.device, inv_.baud, &error)) {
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

    // One measurement at `address`; the record when the reply was intact.
    std::optional<ReadingRecord> Measure(int address, Exchange* e, Retry retry = Retry::Any)
    {
        const auto query = protocol::MeasurementQuery(static_cast<std::uint8_t>(address),
                                                      protocol::kReadHolding, 0, 2);
        *e = bus_.Ask(query, protocol::ReplyLength(2), inv_.timeoutMs, inv_.retries, retry);
        if (e->check != ReplyCheck::Intact) {
            return std::nullopt;
        }
        const auto words = protocol::RegisterWords(e->reply, protocol::ReplyLength(2));
        ReadingRecord r;
        // In UTC: local time, with its time-zone lookup, only where it is printed.
        r.time = QDateTime::currentDateTimeUtc();
        r.address = address;
        r.rawTemperature = words.at(0);
        r.rawHumidity = words.at(1);
        return r;
    }

    void ReportFailure(int address, const Exchange& e)
    {
        Err(QStringLiteral("no valid reply from address %1 on %2: %3")
                .arg(address)
                .arg(bus_.Device(), Describe(e, inv_.timeoutMs)));
    }

    void Header()
    {
        if (inv_.format == Format::Csv) {
            Out(protocol::CsvHeader());
        }
    }

    int Read()
    {
        Exchange e;
        const auto r = Measure(inv_.address, &e);
        if (!r) {
            ReportFailure(inv_.address, e);
            return kNoValidReply;
        }
        Header();
        Out(ReadingLine(inv_.format, *r, e.responseMs));
        if (protocol::HasFault(*r)) {
            Err(FaultMessage(*r));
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
        for (int n = 0; inv_.count == 0 || n < inv_.count; ++n) {
            if (n > 0 && !Pause(inv_.intervalMs)) {
                break;
            }
            Exchange e;
            const auto r = Measure(inv_.address, &e);
            ++metrics.requests;
            if (r) {
                metrics.last = r;
                metrics.responseMs = e.responseMs;
                Out(ReadingLine(inv_.format, *r, e.responseMs));
                status = protocol::HasFault(*r) ? kSensorFault : kOk;
                if (status == kSensorFault) {
                    Err(FaultMessage(*r));
                }
            } else {
                ++metrics.failures;
                ReportFailure(inv_.address, e);
                status = kNoValidReply;
            }
            if (!inv_.prometheus.isEmpty()) {
                QString error;
                if (!WritePrometheusFile(inv_.prometheus, PrometheusText(metrics), &error)) {
                    Err(error);
                }
            }
            if (e.lost || gStopRequested) {
                break;
            }
        }
        return status;
    }

    int Address()
    {
        const auto request = protocol::AddressRead();
        const Exchange e =
            bus_.Ask(request, protocol::ReplyLength(1), inv_.timeoutMs, inv_.retries);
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
        const auto request =
            protocol::AddressChange(static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to));
        // The sensor echoes the change from the address it has just taken.
        auto origin = request;
        origin[0] = static_cast<std::uint8_t>(to);
        // A damaged echo still means the sensor took the request, and so
        // perhaps the address: asking OLD again would go unheard, so the
        // measurement at NEW decides.
        Exchange e = bus_.Ask(request, origin, protocol::ReplyLength(2) - 1, inv_.timeoutMs,
                              inv_.retries, Retry::Silence);
        if (e.check == ReplyCheck::Intact && !EchoMatches(request, e.reply)) {
            e.check = ReplyCheck::WrongFunction;
        }
        const bool damaged = e.check == ReplyCheck::Incomplete || e.check == ReplyCheck::BadCrc;
        if (e.check != ReplyCheck::Intact && !damaged) {
            ReportFailure(from, e);
            return kNoValidReply;
        }
        Exchange m;
        const auto r = Measure(to, &m);
        if (!r && damaged) {
            ReportFailure(from, e);
            return kNoValidReply;
        }
        if (!r) {
            Err(QStringLiteral("the address change was echoed, but address %1 does not answer a "
                               "measurement: %2")
                    .arg(to)
                    .arg(Describe(m, inv_.timeoutMs)));
            return kNoValidReply;
        }
        if (inv_.format == Format::Text) {
            Out(QStringLiteral("address changed from %1 to %2").arg(from).arg(to));
        }
        Header();
        Out(ReadingLine(inv_.format, *r, m.responseMs,
                        QStringLiteral(",\"old_address\":%1").arg(from)));
        if (protocol::HasFault(*r)) {
            Err(FaultMessage(*r));
            return kSensorFault;
        }
        return kOk;
    }

    int Calibrate(protocol::Correction which, double hundredths, std::uint16_t word)
    {
        const auto request = protocol::CorrectionWrite(which, word);
        Exchange e = bus_.Ask(request, protocol::ReplyLength(2) - 1, inv_.timeoutMs, inv_.retries);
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
        switch (inv_.format) {
            case Format::Json:
                Out(QStringLiteral("{\"correction\":%1,\"hundredths\":%2,\"word\":%3,"
                                   "\"address\":%4,\"response_ms\":%5}")
                        .arg(JsonString(name))
                        .arg(hundredths)
                        .arg(word)
                        .arg(address)
                        .arg(e.responseMs));
                break;
            case Format::Csv:
                Out(QStringLiteral("correction,hundredths,word,address"));
                Out(QStringLiteral("%1,%2,%3,%4").arg(name).arg(hundredths).arg(word).arg(address));
                break;
            case Format::Text:
                Out(QStringLiteral("%1 correction %2 hundredths (word %3) written, echoed by "
                                   "address %4")
                        .arg(name)
                        .arg(hundredths)
                        .arg(hex)
                        .arg(address));
                break;
        }
        return kOk;
    }

    int Scan()
    {
        const bool bar = ::isatty(STDERR_FILENO) == 1;
        int found = 0;
        Header();
        int a = inv_.from;
        for (; a <= inv_.to && gStopRequested == 0; ++a) {
            if (bar) {
                Progress(a - inv_.from, inv_.to - inv_.from + 1, found);
            }
            Exchange e;
            // A silent address has no sensor; only a damaged reply is asked again.
            const auto r = Measure(a, &e, Retry::Damage);
            if (e.lost) {
                if (bar) {
                    std::fputs("\r\033[K", stderr);
                }
                ReportFailure(a, e);
                return kNoValidReply;
            }
            if (r) {
                ++found;
                if (bar) {
                    std::fputs("\r\033[K", stderr);
                }
                Out(ReadingLine(inv_.format, *r, e.responseMs));
            }
        }
        if (bar) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        if (a <= inv_.to) {
            Err(QStringLiteral("scan stopped before address %1").arg(a));
        }
        if (found == 0) {
            Err(QStringLiteral("no sensor answered on %1 at addresses %2 ... %3")
                    .arg(bus_.Device())
                    .arg(inv_.from)
                    .arg(inv_.to));
            return kNoValidReply;
        }
        return kOk;
    }

private:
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
    Bus bus_;
};

}  // namespace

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
