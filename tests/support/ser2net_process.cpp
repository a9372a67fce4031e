// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ser2net_process.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/event_loop.h"

namespace tq::test {

namespace {

// Both waits in Start use this limit (the process start, then the listening socket), so a failing
// Start can take about twice this long.
constexpr int kStartMs = 10000;

// Searches PATH first and /usr/sbin only when PATH has no ser2net; an empty string means neither
// holds it, which is how Installed and Start tell that it is missing.
QString Program()
{
    QString p = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (p.isEmpty()) {
        p = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                           {QStringLiteral("/usr/sbin")});
    }
    return p;
}

// Binding loopback port 0 makes the kernel choose a free port, which getsockname reads back before
// the socket is closed; any failed step gives 0, which Start treats as an error.
quint16 FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

}  // namespace

Ser2netProcess::Ser2netProcess()
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2netProcess::~Ser2netProcess()
{
    Stop();
}

bool Ser2netProcess::Installed()
{
    return !Program().isEmpty();
}

QString Ser2netProcess::Address() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(mode_ == Mode::Raw ? QStringLiteral("tcp") : QStringLiteral("rfc2217"))
        .arg(port_);
}

bool Ser2netProcess::Running() const
{
    return process_.state() != QProcess::NotRunning;
}

// Looks the port up among the listening sockets rather than connecting: a
// connection would make ser2net open (and then close) the device.
bool Ser2netProcess::Listening() const
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly)) {
        return false;
    }
    // /proc/net/tcp writes the local address as the hex of the IPv4 word in host order, then the
    // port as four upper-case hex digits; for example, port 5000 gives "0100007F:1388" and port 80
    // gives "0100007F:0050".
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // simplified() drops the leading padding, so f[1] is the local address and f[3] the state,
        // where 0A is the kernel's listening state; field 0 is the row index.
        if (f.size() > 3 && f[1] == local && f[3] == "0A") {
            return true;
        }
    }
    return false;
}

bool Ser2netProcess::Start(Mode mode, const QString& device)
{
    Stop();
    mode_ = mode;
    // The port is chosen once and kept, so Address and Port stay the same across restarts.
    if (port_ == 0) {
        port_ = FreePort();
    }
    const QString program = Program();
    if (program.isEmpty() || !dir_.isValid() || port_ == 0) {
        error_ = QStringLiteral("ser2net is not installed (scripts/install-deps test)");
        return false;
    }
    const QString accepter =
        QStringLiteral("%1tcp,127.0.0.1,%2")
            .arg(mode == Mode::Raw ? QString() : QStringLiteral("telnet(rfc2217),"))
            .arg(port_);
    const QString yaml = QStringLiteral(
                             "%YAML 1.1\n---\n"
                             "connection: &sensor\n"
                             "  accepter: %1\n"
                             "  connector: serialdev,%2,9600n81,local\n")
                             .arg(accepter, device);
    const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml.toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    // The file is closed so its bytes are on disk before ser2net reads the configuration.
    file.close();
    process_.start(program,
                   {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                    QStringLiteral("-P"), dir_.filePath(QStringLiteral("ser2net.pid"))});
    if (!process_.waitForStarted(kStartMs)) {
        error_ = process_.errorString();
        return false;
    }
    // The wait ends early if ser2net exits, and the second Running check tells that exit apart
    // from success; the channels are merged, so readAll returns ser2net's own messages for the
    // error.
    if (!SpinUntil([&] { return Listening() || !Running(); }, kStartMs) || !Running()) {
        error_ = QStringLiteral("ser2net did not listen on %1: %2")
                     .arg(port_)
                     .arg(QString::fromLocal8Bit(process_.readAll()));
        Stop();
        return false;
    }
    return true;
}

// Does nothing when no process runs; otherwise it waits up to 5 s for SIGTERM to end it, then up
// to 5 s more after SIGKILL.
void Ser2netProcess::Stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace tq::test
