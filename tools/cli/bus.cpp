#include "tools/cli/bus.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "link/port_listing.h"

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

// The port reaches its device through the bus's own COM1 link, so it needs no
// list of the system's serial ports: gathering one walks sysfs, a fifth of
// the time of a whole `read`.
class NoPorts final : public link::PortListing
{
public:
    std::vector<link::ListedPort> Ports() const override
    {
        return {};
    }
};

const NoPorts kNoPorts;

}  // namespace

Bus::Bus() = default;
Bus::~Bus() = default;

bool Bus::Open(const QString& device, int baud, QString* error)
{
    device_ = device;
    if (!linkDir_.isValid() ||
        !QFile::link(QFileInfo(device).absoluteFilePath(), linkDir_.filePath("COM1"))) {
        *error = QStringLiteral("cannot prepare a link to %1 in %2").arg(device, linkDir_.path());
        return false;
    }
    port_ = std::make_unique<link::SerialPort>(linkDir_.path(), kNoPorts);
    port_->SetCommPort(1);
    if (!port_->SetSettings(QStringLiteral("%1,N,8,1").arg(baud))) {
        *error = QStringLiteral("%1 baud is not a line speed").arg(baud);
        return false;
    }
    if (!QFileInfo::exists(device) || !port_->SetPortOpen(true)) {
        *error = OpenFailure(device);
        return false;
    }
    port_->SetInputMode(link::ComInputMode::Binary);
    port_->SetRThreshold(1);
    port_->SetOnComm([this] {
        if (port_->CommEvent() == link::ComEvent::DeviceLost) {
            lost_ = true;
        } else if (port_->CommEvent() == link::ComEvent::Receive) {
            received_.append(port_->Input());
        }
    });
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
    if (lost_ || !port_->PortOpen()) {
        e.lost = true;
        return e;
    }
    // What is left of an earlier, late reply must not be taken for this one.
    port_->SetInBufferCount(0);
    received_.clear();

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    // A coarse timer may end the wait up to 5 % late; a scan waits out one
    // timeout per silent address, and that would add up.
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    if (!port_->Output(protocol::ToBytes(request))) {
        e.lost = !port_->PortOpen();
        e.responseMs = clock.elapsed();
        return e;
    }
    timeout.start(timeoutMs);
    // The handler appends; the check after each turn of the loop decides.
    for (;;) {
        const protocol::ReplyCheck check = protocol::CheckReply(origin, received_, length);
        const bool whole = !received_.isEmpty() && check != protocol::ReplyCheck::Incomplete;
        if (whole || lost_ || !timeout.isActive()) {
            e.check = check;
            break;
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    e.responseMs = clock.elapsed();
    e.reply = received_;
    e.lost = lost_;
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
