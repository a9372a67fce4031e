#include "cli/prometheus.h"

#include <QSaveFile>

#include "protocol/reply.h"

namespace tq::cli {

namespace {

QString LabelValue(QString v)
{
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    v.replace(QLatin1Char('"'), QLatin1String("\\\""));
    v.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return v;
}

void Metric(QString& out, const char* name, const char* type, const char* help,
            const QString& labels, const std::optional<QString>& value)
{
    out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
               .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    if (value) {
        out += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(name), labels, *value);
    }
}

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
    QString out;
    Metric(out, "tq2296e_temperature_celsius", "gauge", "Temperature of the last reading.", labels,
           Reading(s.last, &protocol::ReadingRecord::rawTemperature));
    Metric(out, "tq2296e_humidity_percent", "gauge", "Relative humidity of the last reading.",
           labels, Reading(s.last, &protocol::ReadingRecord::rawHumidity));
    Metric(out, "tq2296e_sensor_fault", "gauge",
           "1 when a sensing element reported its fault value in the last reading.", labels,
           s.last ? std::optional<QString>(protocol::HasFault(*s.last) ? QStringLiteral("1")
                                                                       : QStringLiteral("0"))
                  : std::nullopt);
    Metric(out, "tq2296e_response_seconds", "gauge",
           "Time from the request to the whole reply, last reading.", labels,
           s.last ? std::optional<QString>(QString::number(s.responseMs / 1000.0, 'f', 3))
                  : std::nullopt);
    Metric(out, "tq2296e_requests_total", "counter", "Measurements asked for.", labels,
           QString::number(s.requests));
    Metric(out, "tq2296e_failures_total", "counter",
           "Measurements that got no valid reply after their retries.", labels,
           QString::number(s.failures));
    return out;
}

bool WritePrometheusFile(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace tq::cli
