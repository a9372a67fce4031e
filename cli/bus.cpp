#include "cli/bus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tq::cli {

namespace {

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

Bus::Bus() = default;
Bus::~Bus() = default;

bool Bus::Open(const QString& device, int baud, QString* error)
{
    device_ = device;
    if (baud <= 0) {
        *error = QStringLiteral("%1 baud is not a line speed").arg(baud);
        return false;
    }
    QString reason;
    if (!QFileInfo::exists(device) || !line_.Open(device, baud, &reason)) {
        *error = OpenFailure(device);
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
    line_.SetStopFd(fd);
}

Exchange Bus::Ask(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                  int length, int timeoutMs, int retries, Retry retry,
                  std::optional<std::uint8_t> alsoFrom)
{
    Exchange e;
    std::vector<State> tries;
    qint64 lateMs = -1;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        // Silence ends the asking in Retry::Damage: nothing is late there.
        const bool settle = attempt < retries || retry != Retry::Damage;
        e = Once(request, origin, length, timeoutMs, alsoFrom, settle);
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
        if ((retry == Retry::Silence && !silent) || (retry == Retry::Damage && silent)) {
            break;
        }
    }
    e.attempts = static_cast<int>(tries.size());
    e.tries = std::move(tries);
    e.lateMs = lateMs;
    return e;
}

Exchange Bus::Once(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                   int length, int timeoutMs, std::optional<std::uint8_t> alsoFrom, bool settle)
{
    Exchange e;
    if (!line_.IsOpen()) {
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
    if (!line_.Send(protocol::ToBytes(request), timeoutMs)) {
        e.lost = line_.Lost();
        e.stopped = !e.lost && line_.Stopped();
        e.responseMs = clock.elapsed();
        return e;
    }
    QByteArray received;
    line_.Receive(&received, timeoutMs, [&](const QByteArray& bytes) {
        return !bytes.isEmpty() && check(bytes) != protocol::ReplyCheck::Incomplete;
    });
    e.check = check(received);
    e.responseMs = clock.elapsed();
    e.reply = received;
    e.lost = line_.Lost();
    e.stopped = line_.Stopped() && e.check != protocol::ReplyCheck::Intact;
    const bool timedOut =
        e.check == protocol::ReplyCheck::None || e.check == protocol::ReplyCheck::Incomplete;
    if (settle && timedOut && !e.lost && !e.stopped) {
        qint64 firstMs = -1;
        const qint64 waited = clock.elapsed();
        const QByteArray late = line_.WaitForQuiet(timeoutMs, 4 * timeoutMs, &firstMs);
        if (!late.isEmpty()) {
            e.lateMs = waited + firstMs;
        }
        e.lost = line_.Lost();
        e.stopped = line_.Stopped();
    }
    return e;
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
            what = QStringLiteral("exception %1").arg(protocol::ExceptionCode(e.reply));
            break;
        case ReplyCheck::Intact:
            return QStringLiteral("intact reply");
    }
    return e.attempts > 1 ? QStringLiteral("%1, %2 attempts").arg(what).arg(e.attempts) : what;
}

}  // namespace tq::cli
