#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "protocol/reading_record.h"

namespace tq::cli {

// What the textfile collector is given about one sensor after each reading.
struct MetricsState
{
    QString port;  // as given on the command line
    int address = 1;
    std::optional<protocol::ReadingRecord> last;  // the last intact reading
    qint64 responseMs = 0;                        // of the last intact reading
    quint64 requests = 0;
    quint64 failures = 0;
};

// The Prometheus text exposition format: a gauge each for temperature,
// humidity (left out while there is no reading, or the element is faulty), the
// fault flag and the response time, and the request and failure counters, all
// labelled with port and address.
QString PrometheusText(const MetricsState& state);

// Replaces `path` with the text in one step (write beside it, then rename), so
// that a reader sees the old file or the new one, never half of one.
bool WritePrometheusFile(const QString& path, const QString& text, QString* error);

}  // namespace tq::cli
