// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

#include <QDateTime>
#include <QString>

#include "link/traffic_record.h"

namespace tq::link {

// The readings as CSV, one line for each intact measurement reply. Plain
// functions, so that any program printing readings writes the same columns.

// The header line, without its line end.
QString ReadingCsvHeader();

// The time as ISO 8601 with milliseconds and the offset `when` carries,
// e.g. 2026-03-01T14:05:09.042+08:00.
QString IsoTime(const QDateTime& when);

// A wall-clock time as the local time with its offset.
QDateTime LocalTime(std::chrono::system_clock::time_point wall);

// One reading as a line, without its line end: time, address, the readings in
// two decimals (empty for a faulty element), the raw words in decimal, and
// "ok" or "sensor fault".
QString ReadingCsvLine(const Reading& reading, const QDateTime& when);

// Appends readings to a CSV file, each line handed to the system and synced
// before the next, so a crash loses at most the line being written. The first
// failed write stops it for good; the file keeps the whole lines written
// before, and a partly written line is cut off again.
class ReadingCsvFile
{
public:
    ReadingCsvFile() = default;
    ~ReadingCsvFile();
    ReadingCsvFile(const ReadingCsvFile&) = delete;
    ReadingCsvFile& operator=(const ReadingCsvFile&) = delete;

    // Opens `path` for appending, creating it; a new or empty file gets the
    // header, one whose last line was cut off gets its line end. False with
    // Error() set where that fails.
    bool Open(const QString& path);
    // Appends one line; false once recording has stopped.
    bool Append(const Reading& reading, std::chrono::system_clock::time_point wall);
    // The same with the time as the line gives it, for a caller that has the
    // local time already.
    bool Append(const Reading& reading, const QDateTime& when);
    void Close();

    bool Recording() const
    {
        return fd_ >= 0;
    }
    QString Path() const
    {
        return path_;
    }
    // Reading lines written since Open (the header not counted).
    std::uint64_t LinesWritten() const
    {
        return lines_;
    }
    // Why recording stopped or did not start; empty while all is well.
    QString Error() const
    {
        return error_;
    }

private:
    bool WriteLine(const QString& line);
    bool WriteBytes(const QByteArray& bytes);
    void Stop(const QString& why);

    int fd_ = -1;
    QString path_;
    std::uint64_t lines_ = 0;
    QString error_;
};

}  // namespace tq::link
