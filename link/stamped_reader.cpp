// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/stamped_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace tq::link {

namespace {

// Read failures on a device that does not look hung up within kTransientWindow,
// after which it is taken as lost anyway (no endless retrying).
constexpr int kTransientErrorLimit = 20;
constexpr auto kTransientWindow = std::chrono::seconds(1);
constexpr auto kTransientPause = std::chrono::milliseconds(5);

}  // namespace

bool TerminalGone(int fd)
{
    if (fd < 0) {
        return true;
    }
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF;
    }
    return false;
}

StampedReader::StampedReader() = default;

StampedReader::~StampedReader()
{
    Stop();
}

bool StampedReader::Start(int fd, std::function<void()> notify)
{
    Stop();
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        return false;
    }
    fd_ = fd;
    notify_ = std::move(notify);
    queue_.clear();
    notified_ = false;
    lost_ = false;
    thread_ = std::thread([this] { Run(); });
    // By name in top, perf and /proc/PID/task/*/comm, apart from the event thread.
    pthread_setname_np(thread_.native_handle(), "tq2296e-reader");
    return true;
}

void StampedReader::Stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // A full counter cannot happen with one write; the thread wakes anyway.
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0) {
        ::close(wake_);
        wake_ = -1;
    }
    fd_ = -1;
    const std::lock_guard lock(mutex_);
    queue_.clear();
    notified_ = false;
}

std::vector<Stamped> StampedReader::Take()
{
    const std::lock_guard lock(mutex_);
    if (fd_ >= 0 && !lost_) {
        ReadLocked();  // failures are the reader thread's to judge
    }
    return TakeLocked();
}

std::vector<Stamped> StampedReader::TakeQueued()
{
    const std::lock_guard lock(mutex_);
    return TakeLocked();
}

std::vector<Stamped> StampedReader::TakeLocked()
{
    notified_ = false;
    std::vector<Stamped> out;
    out.swap(queue_);
    return out;
}

void StampedReader::Flush()
{
    const std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::tcflush(fd_, TCIFLUSH);
    }
    queue_.clear();
}

std::vector<Stamped> StampedReader::WriteAfter(Stamped* written, const std::function<void()>& write)
{
    std::vector<Stamped> before;
    {
        const std::lock_guard lock(mutex_);
        notified_ = false;
        before.swap(queue_);
        written->steady = std::chrono::steady_clock::now();
        written->wall = std::chrono::system_clock::now();
    }
    write();
    return before;
}

ssize_t StampedReader::ReadLocked()
{
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
        queue_.push_back(Stamped{std::chrono::steady_clock::now(), std::chrono::system_clock::now(),
                                 QByteArray(buf_.data(), static_cast<qsizetype>(n))});
    }
    return n;
}

void StampedReader::ReportLost()
{
    lost_ = true;
    notify_();
}

void StampedReader::Run()
{
    int transient = 0;
    auto transientSince = std::chrono::steady_clock::now();
    for (;;) {
        std::array<pollfd, 2> p{};
        p[0].fd = fd_;
        p[0].events = POLLIN;
        p[1].fd = wake_;
        p[1].events = POLLIN;
        if (::poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ReportLost();
            return;
        }
        if (p[1].revents != 0) {
            return;
        }
        if (p[0].revents == 0) {
            continue;
        }
        bool wake = false;
        bool failed = false;
        {
            const std::lock_guard lock(mutex_);
            const ssize_t n = ReadLocked();
            if (n > 0) {
                wake = !notified_;
                notified_ = true;
                transient = 0;
            } else {
                // Nothing (a flush took the bytes poll saw) or an error: only
                // the device itself tells which.
                failed = n < 0 && errno != EAGAIN && errno != EINTR;
                if (n == 0 || failed || (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    if (TerminalGone(fd_)) {
                        lost_ = true;
                    }
                }
            }
        }
        if (lost_) {
            notify_();
            return;
        }
        if (wake) {
            notify_();
        }
        if (failed) {
            const auto now = std::chrono::steady_clock::now();
            if (now - transientSince > kTransientWindow) {
                transientSince = now;
                transient = 0;
            }
            if (++transient > kTransientErrorLimit) {
                ReportLost();
                return;
            }
            std::this_thread::sleep_for(kTransientPause);
        }
    }
}

}  // namespace tq::link
