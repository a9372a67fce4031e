// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include <QFileDevice>
#include <QString>

#include <QDateTime>

#include "cli/outcome.h"
#include "protocol/reading_record.h"

namespace tq::cli {

// What the textfile collector is given about one sensor after each reading.
struct MetricsState
{
    QString port;  // as given on the command line
    int address = 1;
    std::optional<Outcome> outcome;        // the last reading; none before the first
    std::optional<QDateTime> lastSuccess;  // when the last intact reply came
    LineCounters counters;
};

// The Prometheus text exposition format, all labelled with port and address:
// `tq2296e_up` (1 after an intact reply, 0 after a failure or before the
// first reading) and the time of the last intact reply; the readings, the
// fault flag and the response time only while the sensor is up (a reading of
// a faulty element is left out too), so that Prometheus marks them stale
// instead of repeating an old value; the requests on the line and the failed
// ones by `reason` (no_reply, crc, short, exception, fault).
QString PrometheusText(const MetricsState& state);

// Why `path` cannot take the file (empty when it can): a path that exists
// must be a regular file (a symbolic link to one is followed), since the
// file is replaced by a rename that would put an ordinary file in place of
// a device, a pipe or a folder; and the folder it is in must be one.
QString PrometheusPathProblem(const QString& path);

// Why `path` cannot be the folder of the daily CSV files (empty when it
// can): what is there must be a folder, or the nearest part of the path that
// exists must be one (the rest is made at the first write).
QString CsvFolderProblem(const QString& path);

// The textfile's mode, whatever the umask: node_exporter reads it as a user
// of its own, and a reading is no secret (0644).
inline constexpr QFileDevice::Permissions kTextfilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
    QFileDevice::ReadOther;

// Replaces `path` with the text in one step (write beside it, then rename), so
// that a reader sees the old file or the new one, never half of one.
bool WritePrometheusFile(const QString& path, const QString& text, QString* error);

}  // namespace tq::cli
