// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pseudo_terminal.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"

namespace tq::test {

namespace {

bool MakeRaw(int fd)
{
    // cfmakeraw turns off echo, line editing and character translation; TCSANOW applies the change
    // at once.
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

int BaudOf(speed_t s)
{
    // A speed not listed here, e.g. B460800, gives 0 just like B0, so 0 stands for both a hang-up
    // speed and an unknown one.
    switch (s) {
        case B0:
            return 0;
        case B300:
            return 300;
        case B600:
            return 600;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

// Whether a descriptor of this process other than `own` is open on `path`.
bool OpenElsewhere(int own, const QString& path)
{
    const QByteArray wanted = path.toLocal8Bit();
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System);
    for (const QString& fd : fds) {
        bool number = false;
        // Entries that are not numbers are skipped, as is `own`, so the helper's own slave
        // descriptor is not counted.
        if (fd.toInt(&number) == own || !number) {
            continue;
        }
        char target[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        // readlink does not terminate the text, so exactly n bytes are compared with the wanted
        // path.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, n) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

PseudoTerminal::PseudoTerminal()
{
    char name[PATH_MAX] = {};
    // openpty writes the slave's path into name; on failure both descriptors become -1, which
    // IsOpen and the other methods test.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = QString::fromLocal8Bit(name);
    // Both ends go raw; then the master is made nonblocking so Drain and Write get EAGAIN instead
    // of blocking the event loop, and both descriptors are marked close-on-exec so a started child
    // process does not inherit them.
    MakeRaw(master_);
    MakeRaw(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal()
{
    // A serial port keeps a lock file named after the device (LCK..pts_N)
    // until just after it has closed the device. Were the pair let go while
    // the port still holds the slave, the port's closing would hand the number
    // back with the lock file still there, and another test process given
    // that number meanwhile would find its own port locked.
    EXPECT_FALSE(slave_ >= 0 && OpenElsewhere(slave_, slavePath_))
        << slavePath_.toStdString()
        << " is let go while the code under test still holds it: close the port first";
    // The master is closed first, then the slave descriptor the helper kept for itself.
    CloseMaster();
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

bool PseudoTerminal::IsOpen() const
{
    return master_ >= 0;
}

QString PseudoTerminal::SlavePath() const
{
    return slavePath_;
}

int PseudoTerminal::MasterFd() const
{
    return master_;
}

int PseudoTerminal::SlaveFd() const
{
    return slave_;
}

QString PseudoTerminal::LinkInto(const QString& dir, const QString& name) const
{
    // Empty when openpty failed.
    if (slavePath_.isEmpty()) {
        return {};
    }
    const QString link = QDir(dir).filePath(name);
    // Any old file is removed first, since QFile::link does not replace an existing one.
    QFile::remove(link);
    if (!QFile::link(slavePath_, link)) {
        return {};
    }
    return link;
}

bool PseudoTerminal::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    int stalls = 0;
    // A short write resumes from `done`; a CloseMaster during a spin sets master_ to -1, ending
    // the loop with false.
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t n =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            stalls = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && ++stalls < 1000) {
            SpinFor(1);  // the slave's input is full: let the reader read
        } else {
            return false;
        }
    }
    return master_ >= 0 && done == bytes.size();
}

void PseudoTerminal::Drain()
{
    if (master_ < 0) {
        return;
    }
    char chunk[4096];
    // Reads until the master has nothing more, appending to received_, which Read and ReadFor
    // consume.
    for (;;) {
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
            received_.append(chunk, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // nothing more now (EAGAIN), or no slave open (EIO)
        }
    }
}

QByteArray PseudoTerminal::Read(int count, int timeoutMs)
{
    SpinUntil(
        [&] {
            Drain();
            return received_.size() >= count;
        },
        timeoutMs);
    // On timeout fewer than count bytes come back, possibly none.
    const QByteArray out = received_.left(count);
    received_.remove(0, out.size());
    return out;
}

QByteArray PseudoTerminal::ReadFor(int ms)
{
    SpinUntil(
        [&] {
            Drain();
            return false;
        },
        ms);
    Drain();
    QByteArray out;
    // Swapping leaves received_ empty, so the next read starts fresh.
    out.swap(received_);
    return out;
}

void PseudoTerminal::CloseMaster()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

int PseudoTerminal::SlaveBaudRate() const
{
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
        return 0;
    }
    // The output speed is taken as the line's rate; the input speed is not looked at.
    return BaudOf(::cfgetospeed(&t));
}

bool PseudoTerminal::SlaveFlags(unsigned* cflag, unsigned* iflag) const
{
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
        return false;
    }
    // Either pointer may be null to skip that set of flags.
    if (cflag) {
        *cflag = t.c_cflag;
    }
    if (iflag) {
        *iflag = t.c_iflag;
    }
    return true;
}

}  // namespace tq::test
