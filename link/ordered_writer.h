// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tq::link {

// A thread of its own that runs the jobs handed to it one after the other, in
// the order they came: for file work (a write and its sync) that must not
// hold up the thread producing it. At most `most` jobs wait; beyond that Post
// waits for room, as its caller would have waited for the work itself, so
// nothing is dropped and memory stays bounded. Drain waits until every job
// posted before it has run; the destructor drains, then ends the thread.
class OrderedWriter
{
public:
    explicit OrderedWriter(std::size_t most = 1024);
    ~OrderedWriter();
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // From any thread; runs `job` on the writer's thread after the jobs
    // posted before it.
    void Post(std::function<void()> job);
    // Until every job posted so far has run. Not from a job.
    void Drain();

    // The writer's thread, to tell whether code runs on it.
    std::thread::id ThreadId() const
    {
        return thread_.get_id();
    }

private:
    void Run();

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;  // the writer: jobs to run, or stop
    std::condition_variable room_;  // the posters: room in the queue, or drained
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is there
};

}  // namespace tq::link
