// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/prometheus.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include "protocol/reply.h"

namespace tq::cli {

namespace {

QString LabelValue(QString v)
{
    // Backslashes are doubled first, so the backslashes added below for quotes and newlines are
    // not doubled again: a"b becomes a\"b.
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    v.replace(QLatin1Char('"'), QLatin1String("\\\""));
    v.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return v;
}

// HELP and TYPE are always written, but the sample only when there is a value. A family without a
// value then has no sample, and Prometheus marks its series stale.
void Metric(QString& out, const char* name, const char* type, const char* help,
            const QString& labels, const std::optional<QString>& value)
{
    out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
               .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    if (value) {
        out += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(name), labels, *value);
    }
}

void Samples(QString& out, const char* name, const char* type, const char* help,
             const QStringList& lines)
{
    out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
               .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    for (const QString& line : lines) {
        // The name is followed directly by the line, so each line must begin with its own
        // "{labels}" part.
        out += QLatin1String(name) + line + QLatin1Char('\n');
    }
}

// The member pointer picks the temperature or the humidity word. A missing record or a word
// holding the fault value gives nullopt; anything else gives the reading with two decimals.
std::optional<QString> Reading(const std::optional<protocol::ReadingRecord>& last,
                               std::uint16_t protocol::ReadingRecord::*word)
{
    if (!last || protocol::KindOf((*last).*word) == protocol::WordKind::Fault) {
        return std::nullopt;
    }
    return QString::number(protocol::ReadingOf((*last).*word), 'f', 2);
}

}  // namespace

QString PrometheusText(const MetricsState& s)
{
    const QString labels =
        QStringLiteral("port=\"%1\",address=\"%2\"").arg(LabelValue(s.port)).arg(s.address);
    // Without an intact reading, `last` stays empty, and the temperature, humidity and fault
    // samples are left out.
    const bool up = s.outcome && s.outcome->reading;
    const std::optional<protocol::ReadingRecord> last =
        up ? s.outcome->reading : std::optional<protocol::ReadingRecord>();
    QString out;
    Metric(out, "tq2296e_up", "gauge", "1 when the last reading got an intact reply, else 0.",
           labels, up ? QStringLiteral("1") : QStringLiteral("0"));
    // Milliseconds over 1000.0 keep three decimals: 12345 ms gives "12.345".
    Metric(out, "tq2296e_last_success_timestamp_seconds", "gauge",
           "Unix time of the last intact reply.", labels,
           s.lastSuccess ? std::optional<QString>(
                               QString::number(s.lastSuccess->toMSecsSinceEpoch() / 1000.0, 'f', 3))
                         : std::nullopt);
    Metric(out, "tq2296e_temperature_celsius", "gauge", "Temperature of the last reading.", labels,
           Reading(last, &protocol::ReadingRecord::rawTemperature));
    Metric(out, "tq2296e_humidity_percent", "gauge", "Relative humidity of the last reading.",
           labels, Reading(last, &protocol::ReadingRecord::rawHumidity));
    Metric(out, "tq2296e_sensor_fault", "gauge",
           "1 when a sensing element reported its fault value in the last reading.", labels,
           last ? std::optional<QString>(protocol::HasFault(*last) ? QStringLiteral("1")
                                                                   : QStringLiteral("0"))
                : std::nullopt);
    Metric(out, "tq2296e_response_seconds", "gauge",
           "Time from the request to the whole reply, last reading.", labels,
           up ? std::optional<QString>(QString::number(s.outcome->responseMs / 1000.0, 'f', 3))
              : std::nullopt);
    Metric(out, "tq2296e_requests_total", "counter", "Requests sent on the line, retries included.",
           labels, QString::number(s.counters.requests));
    QStringList failures;
    // Every reason is written on every call, zero counts included, so each failure series exists
    // from the first scrape.
    for (const State reason :
         {State::NoReply, State::Crc, State::Short, State::Exception, State::Fault}) {
        failures << QStringLiteral("{%1,reason=\"%2\"} %3")
                        .arg(labels, StateName(reason))
                        .arg(s.counters.Failures(reason));
    }
    Samples(out, "tq2296e_failures_total", "counter",
            "Requests on the line that got no intact reply, by reason.", failures);
    return out;
}

QString PrometheusPathProblem(const QString& path)
{
    const QFileInfo file(path);
    // QFileInfo follows a symbolic link here, so a link to a regular file passes.
    if (file.exists()) {
        if (file.isDir()) {
            return QStringLiteral("%1 is a folder, not a file").arg(path);
        }
        if (!file.isFile()) {
            return QStringLiteral(
                       "%1 is not a regular file (a device, a pipe or a socket); it "
                       "would be replaced by one")
                .arg(path);
        }
        return {};
    }
    // The nearest folder on the way that exists says which it is.
    QFileInfo folder(file.absolutePath());
    QString missing;
    while (!folder.exists() && !folder.isRoot()) {
        missing = folder.absoluteFilePath();
        folder = QFileInfo(folder.absolutePath());
    }
    // The nearest part that exists is a file rather than a folder, so no folder can be made below
    // it.
    if (!folder.isDir()) {
        return QStringLiteral("%1 is not a folder").arg(folder.absoluteFilePath());
    }
    if (!missing.isEmpty()) {
        // For /a/b/c.prom with /a present and /a/b absent, the walk stops at /a. Since `missing`
        // is /a/b, this reports "the folder /a/b does not exist".
        return QStringLiteral("the folder %1 does not exist").arg(file.absolutePath());
    }
    return {};
}

QString CsvFolderProblem(const QString& path)
{
    // The walk starts at the path itself, not its parent. Absent parts are no problem here, since
    // they are made at the first write; only a non-folder in the way is reported.
    QFileInfo folder(path);
    while (!folder.exists() && !folder.isRoot()) {
        folder = QFileInfo(folder.absolutePath());
    }
    if (!folder.isDir()) {
        return QStringLiteral("%1 is not a folder").arg(folder.absoluteFilePath());
    }
    return {};
}

bool WritePrometheusFile(const QString& path, const QString& text, QString* error)
{
    // Looked at again each time: what is at the path may have changed.
    if (const QString problem = PrometheusPathProblem(path); !problem.isEmpty()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, problem);
        return false;
    }
    // QSaveFile writes beside the target and renames it into place only at commit(). The chain
    // stops at the first failing step, and a file never committed leaves the old one in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kTextfilePermissions) ||
        file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace tq::cli
