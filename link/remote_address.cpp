// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/remote_address.h"

#include <QAbstractSocket>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace tq::link {

namespace {

// Probes start after 1 s of silence and come every second, and three unanswered ones end the
// connection, so a dead server is noticed about 1 + 3 × 1 = 4 s after the line fell quiet.
constexpr int kKeepIdleS = 1;
constexpr int kKeepIntervalS = 1;
constexpr int kKeepCount = 3;
// TCP_USER_TIMEOUT takes milliseconds as an unsigned int, hence the type.
constexpr unsigned kUserTimeoutMs = 3000;

}  // namespace

QString RemoteAddress::Text() const
{
    const QString scheme = kind == Kind::Tcp ? QStringLiteral("tcp") : QStringLiteral("rfc2217");
    const QString h = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3").arg(scheme, h).arg(port);
}

bool NamesRemoteLine(const QString& text)
{
    // Any scheme with "//", and the two known ones however they go on
    // ("rfc2217:/host:2000" is a mistyped address, not a file to open).
    static const QRegularExpression scheme(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://|(tcp|rfc2217):)"),
        QRegularExpression::CaseInsensitiveOption);
    // Trimmed first, so an address with spaces around it still counts as one.
    return scheme.match(text.trimmed()).hasMatch();
}

std::optional<RemoteAddress> ParseRemoteAddress(const QString& text, QString* error)
{
    // Writes the reason only where the caller asked for one, and always yields no address.
    auto fail = [&](const QString& why) -> std::optional<RemoteAddress> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (!NamesRemoteLine(trimmed)) {
        return fail(QStringLiteral("%1 is no network address").arg(trimmed));
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    RemoteAddress a;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("tcp")) {
        a.kind = RemoteAddress::Kind::Tcp;
    } else if (scheme == QLatin1String("rfc2217")) {
        a.kind = RemoteAddress::Kind::Rfc2217;
    } else {
        return fail(QStringLiteral("%1: only tcp:// and rfc2217:// lines are known").arg(trimmed));
    }
    // A port number out of range makes the whole URL invalid; it is said as
    // what it is, as a port 0 is.
    static const QRegularExpression portPart(QStringLiteral("^[^/]*//[^/]*:(\\d+)/?$"));
    if (const auto m = portPart.match(trimmed); m.hasMatch()) {
        bool small = false;
        const int n = m.captured(1).toInt(&small);
        if (!small || n < 1 || n > 65535) {
            return fail(QStringLiteral("%1 needs a port number 1 ... 65535").arg(trimmed));
        }
    }
    // Only HOST:PORT may follow the scheme: no user info, a path that is empty or "/", no query
    // and no fragment.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment()) {
        return fail(QStringLiteral("%1 is not of the form %2://HOST:PORT").arg(trimmed, scheme));
    }
    if (url.port() < 1 || url.port() > 65535) {
        return fail(QStringLiteral("%1 needs a port number 1 ... 65535").arg(trimmed));
    }
    a.host = url.host();
    a.port = static_cast<quint16>(url.port());
    return a;
}

void TuneRemoteSocket(QAbstractSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_UNIX
    // A socket without a descriptor keeps only the two Qt options set above.
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0) {
        return;
    }
    const int idle = kKeepIdleS;
    const int interval = kKeepIntervalS;
    const int count = kKeepCount;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#ifdef TCP_USER_TIMEOUT
    const unsigned userTimeout = kUserTimeoutMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#endif
#endif
}

void AcknowledgeNow(QAbstractSocket& socket)
{
#if defined(Q_OS_LINUX) && defined(TCP_QUICKACK)
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
#else
    Q_UNUSED(socket);
#endif
}

}  // namespace tq::link
