// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/network_line.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq::link {

namespace {

// How long the answers to the line settings are waited for at most; a server
// that never gives them still gets the line used.
constexpr int kAnswerWaitMs = 1000;

bool Telnet(const RemoteAddress& a)
{
    return a.kind == RemoteAddress::Kind::Rfc2217;
}

// Waits until `fd` is ready for `events`, the stop descriptor is readable or
// `ms` have passed: 1 ready, 0 the time is up, -1 stopped.
int WaitFor(int fd, short events, int stopFd, int ms)
{
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, ms);
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
        return -1;
    }
    return n > 0 ? 1 : 0;
}

// What a server said in words before it closed (ser2net: "Port already in
// use"), for the message; empty when it sent nothing readable.
QString ServerWords(const QByteArray& said)
{
    const QString text = QString::fromUtf8(said).simplified();
    if (text.isEmpty() || text.size() > 200) {
        return {};
    }
    for (const QChar c : text) {
        if (!c.isPrint()) {
            return {};
        }
    }
    return text;
}

QString ClosedMessage(const QByteArray& said)
{
    const QString words = ServerWords(said);
    return words.isEmpty() ? QStringLiteral("the server closed the connection")
                           : QStringLiteral("the server closed the connection: %1").arg(words);
}

// Connects within the deadline, watching the stop descriptor: a host name
// is looked up first (that alone cannot be cut short), then each of its
// addresses is tried in turn.
bool Connect(QTcpSocket& socket, const RemoteAddress& address, const QDeadlineTimer& deadline,
             int stopFd, QString* error)
{
    auto remaining = [&] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    QList<QHostAddress> hosts;
    if (QHostAddress literal; literal.setAddress(address.host)) {
        hosts.append(literal);
    } else {
        const QHostInfo info = QHostInfo::fromName(address.host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            *error = info.errorString();
            return false;
        }
        hosts = info.addresses();
    }
    // The socket is made and connected here, not by QTcpSocket, whose wait
    // for a connect watches nothing else; it takes the connected descriptor.
    QString last;
    for (const QHostAddress& host : hosts) {
        sockaddr_storage to{};
        socklen_t toSize = 0;
        if (host.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(address.port);
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
            in6->sin6_scope_id = host.scopeId().toUInt();
            toSize = sizeof *in6;
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&to);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(address.port);
            in4->sin_addr.s_addr = htonl(host.toIPv4Address());
            toSize = sizeof *in4;
        }
        const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        int err = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), toSize) != 0) {
            err = errno;
        }
        if (err == EINPROGRESS) {
            const int ready = WaitFor(fd, POLLOUT, stopFd, remaining());
            if (ready <= 0) {
                ::close(fd);
                *error =
                    ready < 0
                        ? QStringLiteral("stopped while connecting")
                        : QStringLiteral("no connection within %1 s").arg(kRemoteConnectMs / 1000);
                return false;
            }
            socklen_t size = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) {
                err = errno;
            }
        }
        if (err == 0 && socket.setSocketDescriptor(fd)) {
            return true;
        }
        last = err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : socket.errorString();
        ::close(fd);
        if (remaining() <= 0) {
            break;
        }
    }
    *error = last.isEmpty()
                 ? QStringLiteral("no connection within %1 s").arg(kRemoteConnectMs / 1000)
                 : last;
    return false;
}

// Waits for bytes from the server: 1 some came (read into the socket), 0 the
// time is up, -1 stopped, -2 the server closed the connection.
int WaitForBytes(QTcpSocket& socket, int stopFd, int ms)
{
    if (socket.state() != QAbstractSocket::ConnectedState) {
        return -2;
    }
    const int ready = WaitFor(static_cast<int>(socket.socketDescriptor()), POLLIN, stopFd, ms);
    if (ready <= 0) {
        return ready;
    }
    if (socket.waitForReadyRead(0) || socket.bytesAvailable() > 0) {
        return 1;
    }
    return socket.state() == QAbstractSocket::ConnectedState ? 0 : -2;
}

}  // namespace

bool ConnectRemote(QTcpSocket& socket, const RemoteAddress& address, const LineSettings& line,
                   TelnetComPort* telnet, QString* error, int stopFd)
{
    const QDeadlineTimer deadline(kRemoteConnectMs);
    auto remaining = [&] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer connecting;
    connecting.start();
    if (!Connect(socket, address, deadline, stopFd, error)) {
        return false;
    }
    const qint64 connectMs = connecting.elapsed();
    TuneRemoteSocket(socket);
    if (!Telnet(address)) {
        // A server that turns the client away (ser2net: the port is in use)
        // says so and closes right after the connection is made: within
        // about the time the connection took, a little more than once.
        // Bytes of any other kind are left for the first request to drop.
        const QDeadlineTimer grace(std::clamp<qint64>(2 * connectMs + 20, 100, 500));
        for (;;) {
            const int got = WaitForBytes(
                socket, stopFd, static_cast<int>(std::max<qint64>(grace.remainingTime(), 0)));
            if (got == -1) {
                socket.abort();
                *error = QStringLiteral("stopped while connecting");
                return false;
            }
            if (got == -2) {
                const QByteArray said = socket.readAll();
                socket.abort();
                *error = ClosedMessage(said);
                return false;
            }
            if (got == 0) {
                return true;
            }
        }
    }
    *telnet = TelnetComPort();
    socket.write(TelnetComPort::Greeting() + TelnetComPort::LineCommands(line));
    socket.flush();
    const QDeadlineTimer answers(kAnswerWaitMs);
    auto settled = [&] {
        if (telnet->ComPortOption() != TelnetComPort::Option::Accepted) {
            return false;
        }
        return telnet->Answered(TelnetComPort::kSetBaudRate) &&
               telnet->Answered(TelnetComPort::kSetDataSize) &&
               telnet->Answered(TelnetComPort::kSetParity) &&
               telnet->Answered(TelnetComPort::kSetStopSize);
    };
    QByteArray said;  // data before the line is ready: dropped, kept for a message
    while (!settled()) {
        const bool accepted = telnet->ComPortOption() == TelnetComPort::Option::Accepted;
        const int wait =
            accepted ? std::min(remaining(),
                                static_cast<int>(std::max<qint64>(answers.remainingTime(), 0)))
                     : remaining();
        if (wait <= 0) {
            if (accepted) {
                break;  // answers missing: the commands went, the line is used
            }
            *error = QStringLiteral("the server did not answer the COM port option within %1 s")
                         .arg(kRemoteConnectMs / 1000);
            socket.abort();
            return false;
        }
        const int got = WaitForBytes(socket, stopFd, wait);
        if (got == -1) {
            socket.abort();
            *error = QStringLiteral("stopped while setting up the line");
            return false;
        }
        QByteArray answer;
        if (said.size() < 256) {
            said += telnet->Feed(socket.readAll(), &answer);
        } else {
            telnet->Feed(socket.readAll(), &answer);
        }
        if (got == -2) {
            socket.abort();
            *error = ClosedMessage(said);
            return false;
        }
        if (got == 0) {
            continue;
        }
        if (!answer.isEmpty()) {
            socket.write(answer);
            socket.flush();
        }
        if (telnet->ComPortOption() == TelnetComPort::Option::Refused) {
            *error = QStringLiteral(
                "the server refused COM port control (RFC 2217); "
                "is it a telnet port with rfc2217?");
            socket.abort();
            return false;
        }
    }
    return true;
}

NetworkLine::NetworkLine() = default;
NetworkLine::~NetworkLine() = default;

bool NetworkLine::Open(const RemoteAddress& address, const LineSettings& line, QString* error)
{
    socket_ = std::make_unique<QTcpSocket>();
    address_ = address;
    lost_ = false;
    if (!ConnectRemote(*socket_, address, line, &telnet_, error, StopFd())) {
        socket_.reset();
        return false;
    }
    return true;
}

bool NetworkLine::IsOpen() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState && !lost_;
}

void NetworkLine::NoteError()
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        lost_ = true;
    }
}

void NetworkLine::Take(QByteArray* into)
{
    const QByteArray in = socket_->readAll();
    if (in.isEmpty()) {
        return;
    }
    AcknowledgeNow(*socket_);
    if (!Telnet(address_)) {
        if (into) {
            into->append(in);
        }
        return;
    }
    QByteArray answer;
    const QByteArray data = telnet_.Feed(in, &answer);
    if (into) {
        into->append(data);
    }
    if (!answer.isEmpty()) {
        socket_->write(answer);
    }
}

bool NetworkLine::Send(const QByteArray& request, int timeoutMs)
{
    if (!IsOpen()) {
        return false;
    }
    // What is left of an earlier, late reply must not be taken for this one:
    // what has come is dropped here, what the server still holds is purged.
    socket_->waitForReadyRead(0);
    Take(nullptr);
    QByteArray out;
    if (Telnet(address_)) {
        out = TelnetComPort::PurgeCommand(TelnetComPort::kPurgeReceived) +
              TelnetComPort::Escape(request);
    } else {
        out = request;
    }
    if (socket_->write(out) != out.size()) {
        NoteError();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (socket_->bytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            NoteError();
            return false;
        }
    }
    return IsOpen();
}

bool NetworkLine::Receive(QByteArray* reply, int timeoutMs,
                          const std::function<bool(const QByteArray&)>& whole)
{
    if (!socket_) {
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        Take(reply);
        if (whole(*reply) || lost_) {
            break;
        }
        if (Stopped()) {
            break;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !WaitReadable(static_cast<int>(left))) {
            NoteError();
            Take(reply);  // what came with the end of the connection counts
            break;
        }
    }
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        lost_ = true;
    }
    return !lost_;
}

bool NetworkLine::WaitReadable(int ms)
{
    // The socket and the stop descriptor in one poll, as on a serial line: a
    // stop asked for while a reply is awaited ends the wait at once. The
    // socket then takes what is there without blocking.
    pollfd fds[2] = {{static_cast<int>(socket_->socketDescriptor()), POLLIN, 0},
                     {StopFd(), POLLIN, 0}};
    const int n = ::poll(fds, StopFd() >= 0 ? 2 : 1, ms);
    if (n <= 0 || (fds[1].revents & POLLIN) != 0 || fds[0].revents == 0) {
        return false;
    }
    // A readable socket that gives nothing is one the server closed.
    return socket_->waitForReadyRead(0) || socket_->bytesAvailable() > 0;
}

QByteArray NetworkLine::WaitForQuiet(int quietMs, int limitMs, qint64* firstMs)
{
    // As on a serial line: wait until the line has been quiet for a further
    // timeout, the wait starting again with each byte; what came is dropped
    // (the next request purges what the server may still hold).
    QByteArray came;
    *firstMs = -1;
    if (!socket_) {
        return came;
    }
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer limit(limitMs, Qt::PreciseTimer);
    while (IsOpen() && !Stopped()) {
        const int wait = static_cast<int>(std::min<qint64>(quietMs, limit.remainingTime()));
        if (wait <= 0 || !WaitReadable(wait)) {
            NoteError();
            break;
        }
        const qsizetype before = came.size();
        Take(&came);
        if (came.size() > before && *firstMs < 0) {
            *firstMs = clock.elapsed();
        }
    }
    if (IsOpen()) {
        Take(&came);
    }
    return came;
}

}  // namespace tq::link
