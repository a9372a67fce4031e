// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/port.h"

namespace tq::link {

// Reads an open terminal on a thread of its own and stamps each chunk when the
// read() call returns it, so a reply's time stays the line's while the event
// thread is busy painting or in a handler. The chunks wait in a queue for the
// event thread to take them.
//
// Ordering: the reader holds a lock from read() to queueing, and Flush and
// WriteAfter take the same lock. So a flush discards exactly what was read or
// buffered before it, and every chunk read after a write is stamped later
// than the write: WriteAfter stamps the write under the lock, as it takes the
// queue, and writes once it has let the lock go. The write itself is not done
// under the lock: the event thread is often preempted as a write() returns
// (the kernel hands the bytes on at once), and the reader, woken by the reply
// meanwhile, would wait for the lock and wake once more.
class StampedReader
{
public:
    StampedReader();
    ~StampedReader();
    StampedReader(const StampedReader&) = delete;
    StampedReader& operator=(const StampedReader&) = delete;

    // Starts reading fd (which stays the caller's and must outlive Stop).
    // notify runs on the reader thread when the queue stops being empty and
    // when the device is lost; it may only hand work to the event thread.
    bool Start(int fd, std::function<void()> notify);
    // Ends the thread; it may be in the middle of a read. Safe to repeat.
    void Stop();

    // Everything read and not yet taken, oldest first, with what the driver
    // holds right now read on the spot: the caller does not depend on the
    // reader thread having been scheduled yet.
    std::vector<Stamped> Take();
    // Only what the reader thread has queued. For its own notification: it
    // has just read, and it notifies again for whatever comes after.
    std::vector<Stamped> TakeQueued();
    // Discards what was read but not taken and what the driver holds.
    void Flush();
    // Stamps `written` (its clocks) and runs write, and returns what had been
    // read before the stamp, which the caller delivers first; whatever is
    // read from then on is stamped later and left in the queue.
    std::vector<Stamped> WriteAfter(Stamped* written, const std::function<void()>& write);

    // The device vanished (hung up, or reads failing with it gone); the
    // thread has ended.
    bool Lost() const
    {
        return lost_.load();
    }

private:
    void Run();
    void ReportLost();
    void CloseHandles();
    // One non-blocking read into the queue, with mutex_ held; the read's result.
    ssize_t ReadLocked();
    // Empties the queue, with mutex_ held; the next chunk is notified again.
    std::vector<Stamped> TakeLocked();

    int fd_ = -1;
    int wake_ = -1;   // eventfd that ends the thread
    int epoll_ = -1;  // what the thread waits in: fd_ and wake_
    std::function<void()> notify_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Stamped> queue_;    // guarded by mutex_
    std::array<char, 4096> buf_{};  // guarded by mutex_
    bool notified_ = false;         // guarded by mutex_: a notification is on its way
    std::atomic<bool> lost_{false};
};

// True when the open terminal has been hung up or is otherwise unusable.
bool TerminalGone(int fd);

}  // namespace tq::link
