// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/e2e/raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"

namespace {

// Only 4800, 19200 and 38400 map to their own speeds. Any other rate, including 115200, falls back
// to 9600.
speed_t SpeedOf(int baud)
{
    switch (baud) {
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        default:
            return B9600;
    }
}

}  // namespace

RawLine::RawLine(const QString& path, int baud)
{
    // O_NOCTTY keeps the line from becoming the controlling terminal. O_NONBLOCK makes read return
    // at once when nothing is waiting, which is what lets ReadAvailable stop.
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // If the speed cannot be set, fd_ becomes -1, so IsOpen reports failure and the destructor
    // closes nothing.
    if (fd_ >= 0 && !SetBaud(baud)) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawLine::~RawLine()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawLine::IsOpen() const
{
    return fd_ >= 0;
}

bool RawLine::SetBaud(int baud)
{
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw turns off echo, line editing and byte translation. CLOCAL ignores the modem lines
    // and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&tio, SpeedOf(baud));
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}

bool RawLine::Write(const QByteArray& bytes)
{
    // A short write counts as a failure and is not retried.
    return ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

QByteArray RawLine::Read(int count, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    // Polls in 20 ms slices until count bytes have come or timeoutMs has passed. The result may be
    // short, or longer than count when more was already waiting.
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            got += ReadAvailable();
        }
    }
    return got;
}

QByteArray RawLine::ReadAvailable()
{
    QByteArray got;
    char buffer[256];
    // Drains until read returns 0, or -1 once the non-blocking descriptor is empty.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, n);
    }
    return got;
}
