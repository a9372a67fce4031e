// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/reading_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

#include "protocol/reading_record.h"

namespace tq::link {

namespace {

QString SystemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

// The columns are the command line's too: one formatting for both.
QString ReadingCsvHeader()
{
    return protocol::CsvHeader();
}

QString IsoTime(const QDateTime& when)
{
    return protocol::RecordTime(when);
}

QDateTime LocalTime(std::chrono::system_clock::time_point wall)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    return LocalOf(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

QDateTime LocalOf(const QDateTime& utc)
{
    // glibc, with TZ unset, stats /etc/localtime and takes its one global
    // lock at each conversion to local time: the monitor's lines' threads
    // queued on that lock, a reading needing the local time in every output,
    // and it was most of what making a traffic row's texts cost. So each
    // thread asks once a minute. A zone's offsets are whole minutes and its
    // changes (summer time) fall on whole minutes, so the offset of any
    // instant of a minute holds for the whole of it: the times written are
    // exactly those of a conversion per reading, and a zone the admin
    // changes is followed from the next minute on.
    struct Offset
    {
        qint64 from = 0;  // the UTC minute it holds for, [from, until)
        qint64 until = 0;
        int seconds = 0;
    };
    thread_local Offset cached;
    const qint64 ms = utc.toMSecsSinceEpoch();
    if (ms < cached.from || ms >= cached.until) {
        const int seconds = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
        cached.seconds = seconds;
        if (seconds % 60 == 0) {
            cached.from = ms - (ms % 60000 + 60000) % 60000;
            cached.until = cached.from + 60000;
        } else {
            cached.from = cached.until = 0;  // a historical zone's odd offset: not kept
        }
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, cached.seconds);
}

QString ReadingCsvLine(const Reading& reading, const QDateTime& when)
{
    return protocol::CsvLine(protocol::ReadingRecord{when, reading.address, reading.rawTemperature,
                                                     reading.rawHumidity});
}

ReadingCsvFile::~ReadingCsvFile()
{
    Close();
}

bool ReadingCsvFile::Open(const QString& path)
{
    Close();
    path_ = path;
    lines_ = 0;
    error_.clear();
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                 0644);
    if (fd_ < 0) {
        error_ = SystemError(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd_, &st) != 0) {
        Stop(SystemError(errno));
        return false;
    }
    if (st.st_size == 0) {
        return WriteLine(ReadingCsvHeader());
    }
    // A crash may have cut the last line: end it, so that it stays apart,
    // recognisably incomplete, instead of glueing itself to the next one.
    // The descriptor writes only; the last byte is looked at through another.
    char last = '\n';
    if (S_ISREG(st.st_mode)) {
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, st.st_size - 1) != 1) {
                last = '\n';
            }
            ::close(reader);
        }
    }
    return last == '\n' || WriteBytes(QByteArrayLiteral("\n"));
}

bool ReadingCsvFile::Append(const Reading& reading, std::chrono::system_clock::time_point wall)
{
    return Append(reading, LocalTime(wall));
}

bool ReadingCsvFile::Append(const Reading& reading, const QDateTime& when)
{
    if (fd_ < 0) {
        return false;
    }
    return AppendLine(ReadingCsvLine(reading, when));
}

bool ReadingCsvFile::AppendLine(const QString& line)
{
    if (fd_ < 0 || !WriteLine(line)) {
        return false;
    }
    ++lines_;
    return true;
}

bool ReadingCsvFile::WriteLine(const QString& line)
{
    return WriteBytes((line + QLatin1Char('\n')).toUtf8());
}

bool ReadingCsvFile::WriteBytes(const QByteArray& bytes)
{
    struct stat st
    {
    };
    if (::fstat(fd_, &st) != 0) {
        Stop(SystemError(errno));
        return false;
    }
    // Unlinked while open, the file would take lines nobody can find.
    if (st.st_nlink == 0) {
        Stop(SystemError(ENOENT));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            if (done > 0 && S_ISREG(st.st_mode)) {
                // Leave only whole lines behind.
                [[maybe_unused]] const int cut = ::ftruncate(fd_, st.st_size);
            }
            Stop(SystemError(code));
            return false;
        }
        done += n;
    }
    // A device or a file system without syncing (EINVAL) has nothing to lose.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        Stop(SystemError(errno));
        return false;
    }
    return true;
}

void ReadingCsvFile::Stop(const QString& why)
{
    error_ = why;
    Close();
}

void ReadingCsvFile::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ReadingCsvRecorder::~ReadingCsvRecorder()
{
    Close();
    writer_.reset();
}

void ReadingCsvRecorder::WriteOnOwnThread(std::function<void()> stopped)
{
    Flush();
    stopped_ = std::move(stopped);
    if (!writer_) {
        writer_ = std::make_unique<OrderedWriter>();
    }
}

std::thread::id ReadingCsvRecorder::WriterThread() const
{
    return writer_ ? writer_->ThreadId() : std::thread::id();
}

bool ReadingCsvRecorder::Open(const QString& path)
{
    Flush();
    const bool ok = file_.Open(path);
    Settle();
    return ok;
}

bool ReadingCsvRecorder::Append(const Reading& reading, std::chrono::system_clock::time_point wall)
{
    if (!Recording()) {
        return false;
    }
    if (!writer_) {
        const bool ok = file_.Append(reading, wall);
        Settle();
        return ok;
    }
    // The line is made here, the local time looked up on the caller's thread
    // as before (glibc's time zone state is not the writer's business); the
    // writer only writes and syncs.
    writer_->Post([this, line = ReadingCsvLine(reading, LocalTime(wall))] {
        // Lines queued behind a failed one have nowhere to go.
        if (!file_.Recording()) {
            return;
        }
        file_.AppendLine(line);
        Settle();
        if (!file_.Recording() && stopped_) {
            stopped_();
        }
    });
    return true;
}

void ReadingCsvRecorder::Close()
{
    Flush();
    file_.Close();
    Settle();
}

void ReadingCsvRecorder::Flush()
{
    if (writer_) {
        writer_->Drain();
    }
}

QString ReadingCsvRecorder::Path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

QString ReadingCsvRecorder::Error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void ReadingCsvRecorder::Settle()
{
    {
        std::lock_guard lock(mutex_);
        path_ = file_.Path();
        error_ = file_.Error();
    }
    lines_.store(file_.LinesWritten(), std::memory_order_release);
    recording_.store(file_.Recording(), std::memory_order_release);
}

}  // namespace tq::link
