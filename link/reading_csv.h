// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QDateTime>
#include <QString>

#include "link/ordered_writer.h"
#include "link/traffic_record.h"

namespace tq::link {

// The readings as CSV, one line for each intact measurement reply. Plain
// functions, so that any program printing readings writes the same columns.

// The header line, without its line end.
QString ReadingCsvHeader();

// The time as ISO 8601 with milliseconds and the offset `when` carries,
// e.g. 2026-03-01T14:05:09.042+08:00.
QString IsoTime(const QDateTime& when);

// A wall-clock time as the local time with its offset (LocalOf).
QDateTime LocalTime(std::chrono::system_clock::time_point wall);

// `utc` as local time with the offset then in force, as toLocalTime() gives
// it, but with the offset looked up once a minute per thread; a change of
// the system's zone is followed from the next minute on.
QDateTime LocalOf(const QDateTime& utc);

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
    // The same with the line made already (ReadingCsvLine, no line end).
    bool AppendLine(const QString& line);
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

// A recording as a window keeps it: a ReadingCsvFile that writes on the
// caller's thread until WriteOnOwnThread, and from then on hands each line to
// a writer thread of its own (OrderedWriter), so that a slow disk's sync holds
// up neither the event loop nor the polling. The lines stay in order, each
// written and synced before the next; a full queue makes Append wait as it
// would have for its own sync; Open, Close and the destructor first let every
// queued line reach the file. A recording that stops by itself is told
// through the callback, on the writer's thread, and only then: no call per
// line. Open, Append and Close come from one thread; the getters from any.
class ReadingCsvRecorder
{
public:
    ReadingCsvRecorder() = default;
    ~ReadingCsvRecorder();
    ReadingCsvRecorder(const ReadingCsvRecorder&) = delete;
    ReadingCsvRecorder& operator=(const ReadingCsvRecorder&) = delete;

    // Lines written from now on are written on a thread of their own;
    // `stopped` is called on it when a recording stops by itself.
    void WriteOnOwnThread(std::function<void()> stopped);
    // The writer's thread, or the default id while lines are written on the
    // caller's.
    std::thread::id WriterThread() const;

    // As ReadingCsvFile's, the file opened on the caller's thread.
    bool Open(const QString& path);
    // Hands one line over; false once recording has stopped (a failure on
    // the writer's thread shows from the next call on).
    bool Append(const Reading& reading, std::chrono::system_clock::time_point wall);
    // Waits until the lines handed over are in the file, then closes it.
    void Close();
    // Waits until the lines handed over are in the file (or recording has
    // stopped).
    void Flush();

    bool Recording() const
    {
        return recording_.load(std::memory_order_acquire);
    }
    QString Path() const;
    // Reading lines in the file since Open (the header not counted).
    std::uint64_t LinesWritten() const
    {
        return lines_.load(std::memory_order_acquire);
    }
    QString Error() const;

private:
    // After the file's own call, on whichever thread made it.
    void Settle();

    ReadingCsvFile file_;  // the writer's alone while it has one
    std::unique_ptr<OrderedWriter> writer_;
    std::function<void()> stopped_;
    std::atomic<bool> recording_{false};
    std::atomic<std::uint64_t> lines_{0};
    mutable std::mutex mutex_;  // path_ and error_
    QString path_;
    QString error_;
};

}  // namespace tq::link
