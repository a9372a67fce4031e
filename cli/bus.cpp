// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/bus.h"

#include <QElapsedTimer>

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "link/line_choice.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace tq::cli {

namespace {

// Who holds the port, from its lock file: QSerialPort takes
// /var/lock/LCK..NAME (NAME the device's path below /dev, '/' as '_'), which
// holds the process id and the program of its taker. A lock whose process
// has ended is taken over, unless this user may not remove it (another
// user's, in the sticky /run/lock): that is said with how to remove it,
// rather than left to look like a program using the port. Empty when no
// lock file explains it.
QString LockHolder(const QString& device)
{
    QString name = QFileInfo(device).canonicalFilePath();
    if (name.isEmpty()) {
        name = device;
    }
    if (name.startsWith(QLatin1String("/dev/"))) {
        name = name.mid(5);
    }
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* dir : {"/var/lock", "/run/lock"}) {
        const QString path = QStringLiteral("%1/LCK..%2").arg(QLatin1String(dir), name);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = f.read(4096).split('\n');
        bool ok = false;
        const long pid = lines.value(0).trimmed().toLong(&ok);
        if (!ok || pid <= 0) {
            return {};
        }
        const QString program = QString::fromUtf8(lines.value(1).trimmed());
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
            return QStringLiteral(
                       "cannot open %1: it is in use by process %2 (%3), whose lock "
                       "file is %4")
                .arg(device)
                .arg(pid)
                .arg(program, path);
        }
        QString owner = QStringLiteral("another user");
        struct stat st = {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            const passwd* pw = ::getpwuid(st.st_uid);
            owner = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
        }
        return QStringLiteral(
                   "cannot open %1: its lock file %2 is left from process %3 (%4), "
                   "which has ended; it belongs to %5 and this user may not remove "
                   "it; remove it with: sudo rm %2")
            .arg(device, path)
            .arg(pid)
            .arg(program, owner);
    }
    return {};
}

// Why the device cannot be opened, as the system puts it.
QString OpenFailure(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        // A file the system opens but that takes no line settings (/dev/null,
        // a regular file) is no serial device; one that does is held by
        // another program (the lock file) or refused its settings.
        const bool serial = ::isatty(fd) == 1;
        ::close(fd);
        if (!serial) {
            return QStringLiteral("cannot open %1: not a serial device").arg(device);
        }
        if (const QString holder = LockHolder(device); !holder.isEmpty()) {
            return holder;
        }
        return QStringLiteral("cannot open %1 (it may be in use by another program)").arg(device);
    }
    const int err = errno;
    QString text = QStringLiteral("cannot open %1: %2")
                       .arg(device, QString::fromLocal8Bit(std::strerror(err)));
    if (err == EACCES || err == EPERM) {
        text += QStringLiteral(" (add your user to the dialout group)");
    }
    return text;
}

}  // namespace

int BitsPerByte(const link::LineSettings& line)
{
    const int parity = line.parity == 'N' || line.parity == 'n' ? 0 : 1;
    const int stop = line.stopBits > 1 ? 2 : 1;
    return 1 + line.dataBits + parity + stop;
}

int ScanTimeoutMs(const link::LineSettings& line)
{
    const qint64 bits = qint64{kScanRequestBytes + kScanReplyBytes} * BitsPerByte(line);
    const qint64 baud = std::max(line.rate, 1);
    const qint64 onTheLineMs = (bits * 1000 + baud - 1) / baud;
    constexpr qint64 kLongest = 24LL * 3600 * 1000;
    return static_cast<int>(
        std::min(kLongest, onTheLineMs + kSensorAnswerMs + kAdapterAllowanceMs));
}

Waits ScanWaits(int givenMs, int longMs, bool remote, const link::LineSettings& line)
{
    if (givenMs > 0) {
        return Waits(givenMs);
    }
    const int scanMs = ScanTimeoutMs(line);
    const int again = std::max(longMs, scanMs);
    return remote ? Waits(again) : Waits(scanMs, again);
}

Bus::Bus()
{
    clock_.start();
    sentAt_.fill(-1);
}
Bus::~Bus() = default;

bool Bus::Open(const QString& device, int baud, QString* error)
{
    device_ = device;
    if (baud <= 0) {
        *error = QStringLiteral("%1 baud is not a line speed").arg(baud);
        return false;
    }
    const bool remote = link::NamesRemoteLine(device);
    remote_ = remote;
    if (!remote && !QFileInfo::exists(device)) {
        *error = OpenFailure(device);
        return false;
    }
    link::LineSettings line;
    line.rate = baud;
    settings_ = line;
    QString reason;
    notes_.clear();
    line_ = link::OpenRequestLine(device, line, &reason, &notes_, stopFd_);
    if (!line_) {
        // A network line's reason is its own; a device's is asked of the system.
        *error = remote ? reason : OpenFailure(device);
        return false;
    }
    return true;
}

QString Bus::Device() const
{
    return device_;
}

void Bus::SetStopFd(int fd)
{
    stopFd_ = fd;
    if (line_) {
        line_->SetStopFd(fd);
    }
}

Exchange Bus::Ask(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                  int length, Waits waits, int retries, Retry retry,
                  std::optional<std::uint8_t> alsoFrom)
{
    Exchange e;
    std::vector<State> tries;
    qint64 lateMs = -1;
    bool sent = false;
    int lateFrom = -1;
    qint64 lateFromMs = -1;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        e = Once(request, origin, length, attempt == 0 ? waits.first : waits.again, alsoFrom,
                 retry);
        sent = sent || e.sent;
        if (e.lateFrom >= 0) {
            lateFrom = e.lateFrom;
            lateFromMs = e.lateFromMs;
        }
        if (e.stopped) {
            break;
        }
        tries.push_back(StateOf(e.check, e.lost));
        lateMs = e.lateMs >= 0 ? e.lateMs : lateMs;
        // An exception is a whole answer: asking again gets the same one.
        if (e.lost || e.check == protocol::ReplyCheck::Intact ||
            e.check == protocol::ReplyCheck::Exception) {
            break;
        }
        const bool silent = e.check == protocol::ReplyCheck::None;
        const bool damageOnly = retry == Retry::Damage || retry == Retry::Scan;
        if ((retry == Retry::Silence && !silent) || (damageOnly && silent)) {
            break;
        }
        if (stopAsked_ && stopAsked_()) {
            break;
        }
    }
    e.attempts = static_cast<int>(tries.size());
    e.tries = std::move(tries);
    e.lateMs = lateMs;
    e.sent = sent;
    e.lateFrom = lateFrom;
    e.lateFromMs = lateFromMs;
    return e;
}

Exchange Bus::Once(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                   int length, int timeoutMs, std::optional<std::uint8_t> alsoFrom, Retry retry)
{
    Exchange e;
    if (!(line_ && line_->IsOpen())) {
        e.lost = true;
        return e;
    }
    // The reply is checked as coming from `alsoFrom` when its first byte
    // says so, else as coming from `origin`.
    const auto check = [&](const QByteArray& bytes) {
        if (alsoFrom && !bytes.isEmpty() && static_cast<std::uint8_t>(bytes[0]) == *alsoFrom) {
            protocol::CommandBuffer other = origin;
            other[0] = *alsoFrom;
            return protocol::CheckReply(other, bytes, length);
        }
        return protocol::CheckReply(origin, bytes, length);
    };
    QElapsedTimer clock;
    clock.start();
    if (!line_->Send(protocol::ToBytes(request), timeoutMs)) {
        e.lost = line_->Lost();
        e.stopped = !e.lost && line_->Stopped();
        e.responseMs = clock.elapsed();
        return e;
    }
    // Asked from here on: a stop during the wait still leaves it asked.
    e.sent = true;
    const qint64 sentAt = clock_.elapsed();
    QByteArray received;
    line_->ExpectReplyOf(length);
    line_->Receive(&received, timeoutMs, [&](const QByteArray& bytes) {
        return !bytes.isEmpty() && check(bytes) != protocol::ReplyCheck::Incomplete;
    });
    e.check = check(received);
    e.responseMs = clock.elapsed();
    e.reply = received;
    e.lost = line_->Lost();
    e.stopped = line_->Stopped() && e.check != protocol::ReplyCheck::Intact;
    if (e.check == protocol::ReplyCheck::WrongAddress) {
        // An intact reply from an address asked before, in this one's wait:
        // that address answers late, and its reply is not this one's.
        const auto from = static_cast<std::uint8_t>(received[0]);
        if (from != request[0] && sentAt_[from] >= 0) {
            e.lateFrom = from;
            e.lateFromMs = sentAt + e.responseMs - sentAt_[from];
            lateSeenMs_ = std::max(lateSeenMs_, e.lateFromMs);
        }
    }
    sentAt_[request[0]] = sentAt;
    const bool timedOut =
        e.check == protocol::ReplyCheck::None || e.check == protocol::ReplyCheck::Incomplete;
    // A scan asks many addresses that are silent: silence there ends the
    // asking at once; only where something arrived, damaged or not its own,
    // is the line left to fall quiet before the next request.
    const bool settle = retry == Retry::Scan
                            ? !received.isEmpty() && e.check != protocol::ReplyCheck::Intact &&
                                  e.check != protocol::ReplyCheck::Exception
                            : timedOut;
    if (settle && !e.lost && !e.stopped) {
        Settle(&e, timeoutMs, clock.elapsed());
    }
    return e;
}

void Bus::Settle(Exchange* e, int timeoutMs, qint64 waited)
{
    // At least a further timeout, as libmodbus recovers; after a late reply
    // was seen, at least as long as it took, so that one as late again is
    // seen here rather than taken for the next request's.
    constexpr qint64 kLongest = 24LL * 3600 * 1000;
    const qint64 quiet = std::min(kLongest, std::max<qint64>(timeoutMs, lateSeenMs_));
    qint64 firstMs = -1;
    const QByteArray late =
        line_->WaitForQuiet(static_cast<int>(quiet), static_cast<int>(4 * quiet), &firstMs);
    if (!late.isEmpty()) {
        e->lateMs = waited + firstMs;
        lateSeenMs_ = std::max(lateSeenMs_, e->lateMs);
    }
    e->lost = line_->Lost();
    e->stopped = line_->Stopped();
}

QString Describe(const Exchange& e, int timeoutMs)
{
    using protocol::ReplyCheck;
    if (e.lost) {
        return QStringLiteral("the device went away");
    }
    QString what;
    switch (e.check) {
        case ReplyCheck::None:
            what = QStringLiteral("no reply within %1 ms").arg(timeoutMs);
            break;
        case ReplyCheck::Incomplete:
            what = QStringLiteral("short reply (%1 bytes)").arg(e.reply.size());
            break;
        case ReplyCheck::BadCrc:
            what = QStringLiteral("reply with a bad CRC");
            break;
        case ReplyCheck::WrongAddress:
            what = QStringLiteral("reply from another address");
            break;
        case ReplyCheck::WrongFunction:
            what = QStringLiteral("reply to another function");
            break;
        case ReplyCheck::Exception:
            what = ExceptionText(protocol::ExceptionCode(e.reply));
            break;
        case ReplyCheck::Intact:
            return QStringLiteral("intact reply");
    }
    return e.attempts > 1 ? QStringLiteral("%1, %2 attempts").arg(what).arg(e.attempts) : what;
}

}  // namespace tq::cli
