// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ordered_writer.h"

#include <utility>

namespace tq::link {

// A zero `most` becomes 1, so Post can always get a slot once the running job has been taken off
// the queue; the thread starts last, after every other member is built.
OrderedWriter::OrderedWriter(std::size_t most)
    : most_(most == 0 ? 1 : most), thread_([this] { Run(); })
{
}

OrderedWriter::~OrderedWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();  // after the last queued job
    }
}

void OrderedWriter::Post(std::function<void()> job)
{
    {
        std::unique_lock lock(mutex_);
        // Run notifies room_ each time it pops a job, so a full queue frees one slot per job
        // started.
        room_.wait(lock, [&] { return queue_.size() < most_; });
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void OrderedWriter::Drain()
{
    std::unique_lock lock(mutex_);
    // The queue is empty as soon as the last job is popped, so busy_ keeps Drain waiting until
    // that job has finished.
    room_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void OrderedWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        // While stopping, queued jobs still run first; the loop ends only once the queue is empty.
        if (queue_.empty()) {
            return;  // stopping, and all is done
        }
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Jobs run without the lock, so Post and Drain are not held up meanwhile.
        lock.unlock();
        room_.notify_all();
        job();
        // Destroys what the job captured before the lock is taken again.
        job = nullptr;
        lock.lock();
        busy_ = false;
        if (queue_.empty()) {
            room_.notify_all();  // drained
        }
    }
}

}  // namespace tq::link
