/*
 * Hands work from any thread to the event loop, and runs jobs on a worker thread. LoopQueue
 * collects work under a mutex and calls wake only for the first post after a run_pending, so a
 * burst of posts costs one wake-up. run_pending swaps out the whole batch and runs it unlocked.
 * stop refuses later posts and destroys queued work, which breaks any promise that work held.
 * SerialWorker's thread sleeps on a condition variable, runs jobs in order, and ends once stopping
 * is set and no jobs remain.
 */
#include "shell/qt/loop_queue.h"

#include <cstdio>

namespace shell::qt {

LoopQueue::LoopQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool LoopQueue::post(std::function<void()> work) {
    bool accepted = false;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            queue_.push_back(std::move(work));
            accepted = true;
            // wake_pending_ stays set until run_pending clears it, so ten posts between runs give
            // one wake.
            wake = !wake_pending_;
            wake_pending_ = true;
        }
    }
    if (!accepted) {
        work = nullptr;  // outside the lock: a dropped question releases its waiter here
        return false;
    }
    // wake_ is called after the lock is released, so a wake callback that posts does not block on
    // mutex_.
    if (wake) wake_();
    return true;
}

void LoopQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping takes the batch at once, so work posted by running work lands in the next
        // batch; clearing wake_pending_ lets that post wake the loop again.
        batch.swap(queue_);
        wake_pending_ = false;
        if (stopped_) batch.clear();
    }
    // Each failure is logged and the batch goes on, so one throwing item does not keep later items
    // from running.
    for (auto& work : batch) {
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[shell] posted work failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[shell] posted work failed\n");
        }
    }
}

void LoopQueue::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // The taken work is destroyed as `dropped` leaves scope after the lock is released;
        // destroying it breaks the promises held by ask's work, which releases their waiters.
        dropped.swap(queue_);
    }
}

bool LoopQueue::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// thread_ is the last member, so the mutex, condition variable and queue exist before loop starts.
SerialWorker::SerialWorker() : thread_([this] { loop(); }) {}

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::push(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // A second stop, such as the destructor's after an explicit stop, finds nothing to join.
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // stopped by one of its own jobs: it ends after that job
    } else {
        thread_.join();
    }
}

void SerialWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The thread leaves only when the queue is empty, so jobs pushed before stop still
            // run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[events] listener failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[events] listener failed\n");
        }
    }
}

}  // namespace shell::qt
