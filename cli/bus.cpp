#include "cli/bus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "link/line_choice.h"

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
        ::close(fd);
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
    const bool remote = link::NamesRemoteLine(device);
    if (!remote && !QFileInfo::exists(device)) {
        *error = OpenFailure(device);
        return false;
    }
    link::LineSettings line;
    line.rate = baud;
    QString reason;
    notes_.clear();
    line_ = link::OpenRequestLine(device, line, &reason, &notes_);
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

Exchange Bus::Ask(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                  int length, int timeoutMs, int retries, Retry retry)
{
    Exchange e;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        const int before = e.attempts;
        e = Once(request, origin, length, timeoutMs);
        e.attempts = before + 1;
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
    return e;
}

Exchange Bus::Once(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                   int length, int timeoutMs)
{
    Exchange e;
    if (!(line_ && line_->IsOpen())) {
        e.lost = true;
        return e;
    }
    QElapsedTimer clock;
    clock.start();
    if (!line_->Send(protocol::ToBytes(request), timeoutMs)) {
        e.lost = line_->Lost();
        e.responseMs = clock.elapsed();
        return e;
    }
    QByteArray received;
    line_->Receive(&received, timeoutMs, [&](const QByteArray& bytes) {
        return !bytes.isEmpty() &&
               protocol::CheckReply(origin, bytes, length) != protocol::ReplyCheck::Incomplete;
    });
    e.check = protocol::CheckReply(origin, received, length);
    e.responseMs = clock.elapsed();
    e.reply = received;
    e.lost = line_->Lost();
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
