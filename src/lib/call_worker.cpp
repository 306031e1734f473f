#include "lib/call_worker.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace lib {

namespace {

class SteadyClock : public WorkerClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        changed.wait_until(lock, deadline);
    }
};

struct Job {
    std::function<void(std::stop_token)> run;
    std::stop_source stop;
    std::function<void()> expire;
    WorkerClock::time_point deadline;
    bool finished = false;
    bool expired = false;
};

// One thread that serves the queue; left to its call when that call does not return after a stop request.
struct Runner {
    std::shared_ptr<Job> running;  // the call it is inside, if any
    bool abandoned = false;
};

}  // namespace

struct CallWorker::State {
    std::shared_ptr<WorkerClock> clock;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds stop_grace;
    std::size_t max_abandoned;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable watch_changed;
    std::deque<std::shared_ptr<Job>> queue;       // not started yet
    std::list<std::shared_ptr<Job>> unanswered;  // submitted, neither finished nor expired
    bool stopping = false;
    std::shared_ptr<Runner> current;  // serves the queue
    std::thread current_thread;
    // When the current runner's call, expired and asked to stop, is given up unless it has returned by then.
    std::optional<WorkerClock::time_point> give_up_at;
    bool waiting_for_a_free_slot = false;  // the current runner is stuck, and max_abandoned are already left
    std::size_t abandoned = 0;             // runners left inside calls that have not returned yet
    std::thread watch;

    // Under the lock: a fresh runner for the queue.
    void start_runner(const std::shared_ptr<State>& self) {
        current = std::make_shared<Runner>();
        current_thread = std::thread([self, runner = current] { self->serve(self, runner); });
    }

    // Under the lock: leaves the current runner to its call, when one more may be left, and starts a fresh one.
    void give_up_current(const std::shared_ptr<State>& self) {
        waiting_for_a_free_slot = false;
        if (stopping || !current->running || !current->running->expired) return;  // it has returned after all
        if (abandoned >= max_abandoned) {
            waiting_for_a_free_slot = true;
            return;
        }
        try {
            std::thread fresh_thread;
            auto fresh = std::make_shared<Runner>();
            fresh_thread = std::thread([self, runner = fresh] { self->serve(self, runner); });
            current->abandoned = true;
            ++abandoned;
            current_thread.detach();
            current = std::move(fresh);
            current_thread = std::move(fresh_thread);
        } catch (const std::system_error&) {
            // No thread to spare: the queue waits for the stuck call, and its calls time out.
        }
    }

    void serve(const std::shared_ptr<State>& self, const std::shared_ptr<Runner>& me) {
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            auto job = std::move(queue.front());
            queue.pop_front();
            if (job->expired) continue;  // its caller has been answered already
            me->running = job;
            lock.unlock();
            job->run(job->stop.get_token());
            lock.lock();
            me->running.reset();
            job->finished = true;
            unanswered.remove(job);
            if (me->abandoned) {
                // Returned at last; a fresh runner took over the queue long ago.
                --abandoned;
                if (waiting_for_a_free_slot) give_up_current(self);
                return;
            }
            give_up_at.reset();
        }
    }

    void watch_deadlines(const std::shared_ptr<State>& self) {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto now = clock->now();
            if (give_up_at && now >= *give_up_at) {
                give_up_at.reset();
                give_up_current(self);
                work_ready.notify_all();
                continue;
            }
            if (!unanswered.empty() && now >= unanswered.front()->deadline) {
                // Deadlines grow in submission order: the first unanswered call is the next to expire.
                auto first = unanswered.front();
                first->expired = true;
                unanswered.pop_front();
                if (current->running == first) give_up_at = now + stop_grace;
                lock.unlock();
                first->expire();
                // A call not started yet is never run; a running one is asked to give up, so that the next can
                // run. Its stop callbacks run here, on this thread.
                first->stop.request_stop();
                lock.lock();
                continue;
            }
            std::optional<WorkerClock::time_point> wake = give_up_at;
            if (!unanswered.empty() && (!wake || unanswered.front()->deadline < *wake))
                wake = unanswered.front()->deadline;
            if (wake) {
                clock->wait_until(watch_changed, lock, *wake);
            } else {
                watch_changed.wait(lock);
            }
        }
    }
};

std::string credential_timeout_text(std::chrono::milliseconds limit) {
    return "the credential store did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

CallWorker::CallWorker(std::chrono::milliseconds limit, std::chrono::milliseconds stop_grace,
                       std::size_t max_abandoned, std::shared_ptr<WorkerClock> clock)
    : state_(std::make_shared<State>()) {
    state_->clock = clock ? std::move(clock) : std::make_shared<SteadyClock>();
    state_->limit = limit;
    state_->stop_grace = stop_grace;
    state_->max_abandoned = max_abandoned;
    // The threads share the state, so a thread left running after the worker is gone still finds it.
    {
        std::lock_guard lock(state_->mutex);
        state_->start_runner(state_);
    }
    state_->watch = std::thread([state = state_] { state->watch_deadlines(state); });
}

CallWorker::~CallWorker() {
    std::shared_ptr<Job> running;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        if (state_->current) running = state_->current->running;
    }
    if (running) running->stop.request_stop();
    state_->work_ready.notify_all();
    state_->watch_changed.notify_all();
    state_->watch.join();
    // Nothing replaces the current runner once stopping is set.
    if (running) {
        state_->current_thread.detach();  // inside a call that may not return soon, or ever
    } else {
        state_->current_thread.join();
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
        job->deadline = state_->clock->now() + state_->limit;
        state_->queue.push_back(job);
        state_->unanswered.push_back(job);
    }
    state_->work_ready.notify_all();
    state_->watch_changed.notify_one();
}

}  // namespace lib
