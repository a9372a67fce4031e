// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fake_line_server.h"

#include <chrono>

#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq::test {

namespace {

// The poll slice: every socket wait below returns to check the stop flag at least this often, so
// the destructor's join never waits long on an idle wait.
constexpr int kTickMs = 20;

}  // namespace

// Returns true while the connection is still usable. A poll timeout counts as open and appends
// nothing; a poll error, a read of 0 bytes (the peer closed) or a read error returns false.
bool FakeLineServer::Connection::ReadSome(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) {
        return r == 0;  // nothing yet: still open
    }
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    // received_ keeps every byte since the connection began, so ReadUntil's count and predicates
    // see the whole history, not just the latest chunk.
    received_.append(buf, static_cast<qsizetype>(n));
    return true;
}

QByteArray FakeLineServer::Connection::ReadUntil(qsizetype n, int timeoutMs)
{
    // Example: n = 8 with 5 bytes already in waits until the total reaches 8 or more. The result
    // may hold more than n bytes, since each read takes whatever has arrived.
    return ReadUntil([n](const QByteArray& got) { return got.size() >= n; }, timeoutMs);
}

QByteArray FakeLineServer::Connection::ReadUntil(const std::function<bool(const QByteArray&)>& done,
                                                 int timeoutMs)
{
    // The loop ends when done holds, the server stops, the deadline passes or the peer closes.
    // Each poll may overshoot the deadline by up to one tick. The bytes are returned either way,
    // so the caller must check them itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(received_) && !*stop_ && std::chrono::steady_clock::now() < end) {
        if (!ReadSome(kTickMs)) {
            break;
        }
    }
    return received_;
}

void FakeLineServer::Connection::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which would end the test process. A partial send continues from offset done; an error or
        // a zero-byte send gives up without a report.
        const ssize_t n = ::send(fd_, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

void FakeLineServer::Connection::WaitForClose()
{
    // The empty body is intended: ReadSome keeps appending whatever still arrives to received_
    // until the peer closes or an error occurs.
    while (!*stop_ && ReadSome(kTickMs)) {
    }
}

FakeLineServer::FakeLineServer(Script script) : script_(std::move(script))
{
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. On
    // any failure port_ stays 0 and no thread starts, so Port() returning 0 marks a server that is
    // not listening.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 4) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
    // The thread starts last, after the socket is listening and port_ is set.
    thread_ = std::thread([this] { Run(); });
}

FakeLineServer::~FakeLineServer()
{
    // stop_ is set before the join so that Run's loop, and any script waiting in ReadUntil or
    // WaitForClose, ends within about one tick.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // The socket is closed only after the join, so Run never polls a closed descriptor.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

QByteArray FakeLineServer::LastReceived() const
{
    // lastReceived_ is written on the server thread and read on the test thread, hence the mutex.
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastReceived_;
}

void FakeLineServer::Run()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // A timeout and a poll error both loop back, so stop_ is rechecked every tick.
        if (::poll(&p, 1, kTickMs) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Connections are served one at a time. A second client waits in the listen backlog of 4
        // until the current script returns.
        Connection c(fd, &stop_);
        script_(c);
        ::close(fd);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // lastReceived_ is set under the mutex before connections_ is incremented. So a test
            // that sees Connections() rise and then calls LastReceived gets that connection's
            // bytes.
            lastReceived_ = c.Received();
        }
        ++connections_;
    }
}

DeafListener::DeafListener()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 0) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    // The one connection the queue holds, never accepted.
    fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // port_ is set only after the filler has connected, so Port() returning 0 means the listener
    // could not be made deaf.
    if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
}

DeafListener::~DeafListener()
{
    if (fillerFd_ >= 0) {
        ::close(fillerFd_);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

bool DeafListener::ClientWaiting() const
{
    // Lines of "sl local_address rem_address st ...": a remote port of ours
    // in state 02 (SYN_SENT).
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (port_ == 0 || !table.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Example: port 5020 becomes ":139C". The table prints ports as four upper-case hex digits,
    // hence the padding and toUpper.
    const QString remote = QStringLiteral(":%1").arg(port_, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified() collapses the table's leading and repeated spaces, so f[2] is rem_address
        // and f[3] is the state. The heading line never has state "02".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && QString::fromLatin1(f[2]).endsWith(remote) && f[3] == "02") {
            return true;
        }
    }
    return false;
}

}  // namespace tq::test
