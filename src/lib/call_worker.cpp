#include "lib/call_worker.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace lib {

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    std::function<void(std::stop_token)> run;
    std::stop_source stop;
    std::function<void()> expire;
    Clock::time_point deadline;
    bool finished = false;
    bool expired = false;
};

}  // namespace

struct CallWorker::State {
    std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable watch_changed;
    std::deque<std::shared_ptr<Job>> queue;       // not started yet
    std::list<std::shared_ptr<Job>> unanswered;  // submitted, neither finished nor expired
    bool stopping = false;
    std::shared_ptr<Job> running;  // the call the worker thread is inside, if any
    std::thread worker;
    std::thread watch;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            auto job = std::move(queue.front());
            queue.pop_front();
            if (job->expired) continue;  // its caller has been answered already
            running = job;
            lock.unlock();
            job->run(job->stop.get_token());
            lock.lock();
            running.reset();
            job->finished = true;
            unanswered.remove(job);
        }
    }

    void watch_deadlines() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (unanswered.empty()) {
                watch_changed.wait(lock);
                continue;
            }
            // Deadlines grow in submission order: the first unanswered call is the next to expire.
            auto first = unanswered.front();
            if (Clock::now() < first->deadline) {
                watch_changed.wait_until(lock, first->deadline);
                continue;
            }
            first->expired = true;
            unanswered.pop_front();
            lock.unlock();
            first->expire();
            // A call not started yet is never run; a running one is asked to give up, so that the next can run.
            first->stop.request_stop();
            lock.lock();
        }
    }
};

std::string credential_timeout_text(std::chrono::milliseconds limit) {
    return "the credential store did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

CallWorker::CallWorker(std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
    state_->limit = limit;
    // The threads share the state, so a thread left running after the worker is gone still finds it.
    state_->worker = std::thread([state = state_] { state->work(); });
    state_->watch = std::thread([state = state_] { state->watch_deadlines(); });
}

CallWorker::~CallWorker() {
    std::shared_ptr<Job> running;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        running = state_->running;
    }
    if (running) running->stop.request_stop();
    state_->work_ready.notify_all();
    state_->watch_changed.notify_all();
    state_->watch.join();
    if (running) {
        state_->worker.detach();  // inside a call that may not return soon, or ever
    } else {
        state_->worker.join();
    }
}

void CallWorker::submit(std::function<void()> run, std::function<void()> expire) {
    submit([run = std::move(run)](std::stop_token) { run(); }, std::move(expire));
}

void CallWorker::submit(std::function<void(std::stop_token)> run, std::function<void()> expire) {
    auto job = std::make_shared<Job>();
    job->run = std::move(run);
    job->expire = std::move(expire);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        job->deadline = Clock::now() + state_->limit;
        state_->queue.push_back(job);
        state_->unanswered.push_back(job);
    }
    state_->work_ready.notify_one();
    state_->watch_changed.notify_one();
}

}  // namespace lib
