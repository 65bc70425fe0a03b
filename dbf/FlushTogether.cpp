// SPDX-License-Identifier: MIT
#include "FlushTogether.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace dbf {

namespace {

// A few threads that wait for flushes; started on the first post that needs one, joined at
// exit. More flushes than threads wait their turn.
class FlushPool {
public:
    // With the calling thread taking one flush itself, up to eight flushes of one call run at the
    // same time.
    static constexpr size_t Threads = 7;

    static FlushPool& instance() {
        static FlushPool pool;
        return pool;
    }

    ~FlushPool() {
        {
            // Set under the mutex, so a worker between testing its condition and going to sleep
            // cannot miss the wake-up.
            std::lock_guard held(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Needs at least two flushes: with none, `pending` would wrap around. The jobs refer to this
    // call's locals, so it must not return before `pending` is 0.
    void run(const std::vector<std::function<Status()>>& flushes, std::vector<Status>& results) {
        size_t pending = flushes.size() - 1;
        std::condition_variable done;
        {
            std::lock_guard held(mutex_);
            // Four flushes need three threads; later calls reuse them and add only what is
            // lacking.
            while (threads_.size() < std::min(Threads, pending))
                threads_.emplace_back([this] { work(); });
            for (size_t i = 1; i < flushes.size(); ++i)
                queue_.push_back([&, i] {
                    Status s = flushes[i]();
                    // Held through the notify: otherwise the caller could wake, return and destroy
                    // `done` while it is still being used.
                    std::lock_guard finished(mutex_);
                    results[i] = std::move(s);
                    if (--pending == 0)
                        done.notify_one();
                });
        }
        wake_.notify_all();
        results[0] = flushes[0]();
        std::unique_lock held(mutex_);
        done.wait(held, [&] { return pending == 0; });
    }

private:
    void work() {
        std::unique_lock held(mutex_);
        for (;;) {
            wake_.wait(held, [this] { return stopping_ || !queue_.empty(); });
            // Reached only when stopping, and only once the queued jobs have been taken.
            if (queue_.empty())
                return;
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            // The job locks the same mutex to store its result, so keeping it here would deadlock.
            held.unlock();
            job();
            held.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

} // namespace

std::vector<Status> flushTogether(const std::vector<std::function<Status()>>& flushes) {
    std::vector<Status> results(flushes.size());
    if (flushes.size() == 1)
        results[0] = flushes[0]();
    else if (!flushes.empty())
        FlushPool::instance().run(flushes, results);
    return results;
}

} // namespace dbf
