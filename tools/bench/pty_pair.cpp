// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/pty_pair.h"
#include "tests/support/layer_names.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// Opens a pseudo-terminal pair. On failure both descriptors become -1, so IsOpen() reports false
// and the destructor closes nothing.
PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    // Puts both ends into raw mode, so bytes pass unchanged in either direction, with no echo,
    // line editing or character translation.
    for (int fd : {master_, slave_}) {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The slave's device path is what the program under test is pointed at, for example through a
    // link named COM2 in its program directory.
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    if (master_ >= 0) {
        ::close(master_);
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

bool PtyPair::IsOpen() const
{
    return master_ >= 0;
}

QString PtyPair::SlavePath() const
{
    return slavePath_;
}

// Loops until n bytes have come. Each poll waits up to timeoutMs afresh, so bytes that trickle in
// can stretch the whole wait past timeoutMs. It stops early on a poll timeout or on a read error
// other than EINTR or EAGAIN, and returns whatever arrived, which may be fewer than n bytes.
QByteArray PtyPair::Read(int n, int timeoutMs)
{
    QByteArray got;
    while (got.size() < n) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            break;
        }
        char chunk[64];
        // Asks for at most 64 bytes, and never more than are still missing, so any bytes beyond n
        // stay in the pseudo-terminal for the next call.
        const ssize_t r =
            ::read(master_, chunk, static_cast<size_t>(std::min<qsizetype>(n - got.size(), 64)));
        if (r > 0) {
            got.append(chunk, r);
        } else if (r < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    return got;
}

bool PtyPair::Write(const QByteArray& bytes)
{
    return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}
