// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/stamped_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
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
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Edge-triggered on the device: see Run.
    epoll_event device{};
    device.events = EPOLLIN | EPOLLET;
    device.data.fd = fd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = wake_;
    if (wake_ < 0 || epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &device) != 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &stop) != 0) {
        CloseHandles();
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
    CloseHandles();
    fd_ = -1;
    const std::lock_guard lock(mutex_);
    queue_.clear();
    notified_ = false;
}

void StampedReader::CloseHandles()
{
    for (int* h : {&epoll_, &wake_}) {
        if (*h >= 0) {
            ::close(*h);
            *h = -1;
        }
    }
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

// The thread waits in epoll, edge-triggered, rather than in poll(): a
// terminal's poll with nothing to read waits for the kernel's worker that
// hands received bytes to the line discipline when that worker is still
// running, which it often is just after it has woken this thread with a
// reply, and that put the thread to sleep a second time per reply. epoll
// looks at the device only when the worker reports an arrival. So every read
// takes all there is (a full buffer is followed by another read): what comes
// after it raises the next event.
void StampedReader::Run()
{
    int transient = 0;
    auto transientSince = std::chrono::steady_clock::now();
    bool retry = false;  // after a failed read: read again without an event
    for (;;) {
        std::uint32_t events = 0;
        if (!retry) {
            std::array<epoll_event, 2> ready{};
            const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), -1);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ReportLost();
                return;
            }
            bool stop = false;
            for (int i = 0; i < n; ++i) {
                if (ready[static_cast<std::size_t>(i)].data.fd == wake_) {
                    stop = true;
                } else {
                    events |= ready[static_cast<std::size_t>(i)].events;
                }
            }
            if (stop) {
                return;
            }
            if (events == 0) {
                continue;
            }
        }
        retry = false;
        bool wake = false;
        bool failed = false;
        {
            const std::lock_guard lock(mutex_);
            bool got = false;
            ssize_t n = 0;
            do {
                n = ReadLocked();
                got = got || n > 0;
            } while (n == static_cast<ssize_t>(buf_.size()));
            const int error = errno;
            if (got) {
                wake = !notified_;
                notified_ = true;
                transient = 0;
            }
            // Nothing (a flush or the event thread took the bytes), or an
            // error: only the device itself tells which. EAGAIN after a full
            // buffer is the end of what there was.
            if (n <= 0 && !(got && n < 0 && (error == EAGAIN || error == EINTR))) {
                failed = n < 0 && error != EAGAIN && error != EINTR;
                if (n == 0 || failed || (events & (EPOLLHUP | EPOLLERR)) != 0) {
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
            retry = true;
        }
    }
}

}  // namespace tq::link
