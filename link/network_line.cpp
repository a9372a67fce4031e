// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/network_line.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <poll.h>

namespace tq::link {

namespace {

// How long the answers to the line settings are waited for at most; a server
// that never gives them still gets the line used.
constexpr int kAnswerWaitMs = 1000;

bool Telnet(const RemoteAddress& a)
{
    return a.kind == RemoteAddress::Kind::Rfc2217;
}

}  // namespace

bool ConnectRemote(QTcpSocket& socket, const RemoteAddress& address, const LineSettings& line,
                   TelnetComPort* telnet, QString* error)
{
    const QDeadlineTimer deadline(kRemoteConnectMs);
    auto remaining = [&] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(address.host, address.port);
    if (!socket.waitForConnected(remaining())) {
        *error = socket.error() == QAbstractSocket::SocketTimeoutError
                     ? QStringLiteral("no connection within %1 s").arg(kRemoteConnectMs / 1000)
                     : socket.errorString();
        socket.abort();
        return false;
    }
    TuneRemoteSocket(socket);
    if (!Telnet(address)) {
        return true;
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
        if (!socket.waitForReadyRead(wait)) {
            if (socket.state() != QAbstractSocket::ConnectedState) {
                *error = QStringLiteral("the server closed the connection (%1)")
                             .arg(socket.errorString());
                socket.abort();
                return false;
            }
            continue;
        }
        QByteArray answer;
        telnet->Feed(socket.readAll(), &answer);  // data before the line is ready is dropped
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
    if (!ConnectRemote(*socket_, address, line, &telnet_, error)) {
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
