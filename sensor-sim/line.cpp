// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "sensor-sim/line_speed.h"

namespace tq::sim {

namespace {

std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

void MakeRaw(termios& tio)
{
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::unique_ptr<Line> Line::CreatePseudoTerminal(const std::string& linkPath, int baud,
                                                 std::string* error)
{
    struct stat st = {};
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = linkPath + " exists and is not a link; not replacing it";
        return nullptr;
    }

    std::unique_ptr<Line> line(new Line);
    termios tio = {};
    MakeRaw(tio);
    char name[256] = {};
    // The sensor keeps the other end open itself, so that the line stays up
    // while the tool closes and re-opens its port; raw mode on that end keeps
    // the terminal from echoing requests back.
    if (openpty(&line->fd_, &line->slaveFd_, name, &tio, nullptr) != 0) {
        *error = Errno("cannot create a pseudo-terminal");
        return nullptr;
    }
    line->devicePath_ = name;
    if (!SetNonBlocking(line->fd_) || !SetLineSpeed(line->slaveFd_, baud)) {
        *error = Errno("cannot set up " + line->devicePath_);
        return nullptr;
    }

    // Replace atomically, so that the tool never sees a missing link.
    const std::string temporary = linkPath + ".tq2296e-sim-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(name, temporary.c_str()) != 0) {
        *error = Errno("cannot create the link " + linkPath);
        return nullptr;
    }
    if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
        *error = Errno("cannot create the link " + linkPath);
        unlink(temporary.c_str());
        return nullptr;
    }
    line->linkPath_ = linkPath;
    return line;
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& device, int baud, std::string* error)
{
    std::unique_ptr<Line> line(new Line);
    line->devicePath_ = device;
    line->fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line->fd_ < 0) {
        *error = Errno("cannot open " + device);
        return nullptr;
    }
    termios tio = {};
    if (tcgetattr(line->fd_, &tio) != 0) {
        *error = Errno(device + " is not a serial line");
        return nullptr;
    }
    MakeRaw(tio);
    if (tcsetattr(line->fd_, TCSANOW, &tio) != 0 || !SetLineSpeed(line->fd_, baud)) {
        *error = Errno("cannot set " + device + " to " + std::to_string(baud) + " baud");
        return nullptr;
    }
    tcflush(line->fd_, TCIOFLUSH);
    return line;
}

Line::~Line()
{
    if (!linkPath_.empty()) {
        // Only our own link: another sensor may have taken the path since.
        std::error_code ec;
        if (std::filesystem::read_symlink(linkPath_, ec) == devicePath_) {
            unlink(linkPath_.c_str());
        }
    }
    if (slaveFd_ >= 0) {
        close(slaveFd_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

int Line::Fd() const
{
    return fd_;
}

const std::string& Line::DevicePath() const
{
    return devicePath_;
}

int Line::FarEndSpeed() const
{
    return slaveFd_ >= 0 ? LineSpeed(slaveFd_) : 0;
}

bool Line::Read(Bytes* out)
{
    out->clear();
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            out->insert(out->end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        // End of file or an error: the device is gone.
        return !out->empty();
    }
}

bool Line::Write(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Nobody reads the other end and its buffer is full: what does not
            // fit is lost, as on a line without a listener.
            return false;
        }
    }
    return true;
}

void Line::Drain(int timeoutMs)
{
    if (slaveFd_ < 0) {
        tcdrain(fd_);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int waiting = 0;
    while (ioctl(slaveFd_, TIOCINQ, &waiting) == 0 && waiting > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 2);
    }
}

}  // namespace tq::sim
