#include "lib/call_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the cases' calls use is owned by the calls (shared, captured by value): a thread left inside a call may still
// use it after its case, and even its worker, has ended.

// What happened to each call, in the order it happened.
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// A one-time signal: set by a call or a callback, waited for by the case (or by a call: a gate it waits behind).
struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
    void raise() {
        std::lock_guard lock(mutex);
        raised = true;
        changed.notify_all();
    }
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return raised; });
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return raised; });
    }
};

std::shared_ptr<Log> make_log() { return std::make_shared<Log>(); }
std::shared_ptr<Signal> make_signal() { return std::make_shared<Signal>(); }

// The cases' clock: time moves only when a case moves it, so a limit never runs out because the machine was slow.
class ManualClock : public lib::WorkerClock {
public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    // Looks at the time again every millisecond (the worker's watch thread waits here).
    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, time_point) override {
        changed.wait_for(lock, 1ms);
    }

private:
    std::mutex mutex_;
    time_point now_{};
};

// A call that never returns by itself: it says that it started, waits until released (a stop request changes
// nothing), logs "stuck call returned" and says that it returned.
struct StuckCall {
    std::shared_ptr<Signal> started = make_signal();
    std::shared_ptr<Signal> release = make_signal();
    std::shared_ptr<Signal> returned = make_signal();
    std::function<void(std::stop_token)> run(const std::shared_ptr<Log>& log) const {
        return [log, started = started, release = release, returned = returned](std::stop_token) {
            started->raise();
            release->wait();
            log->add("stuck call returned");
            returned->raise();
        };
    }
};

// Submits a call that logs `ran` and raises `done`; its expiry logs `expired`.
void submit_logged(lib::CallWorker& worker, const std::shared_ptr<Log>& log, std::string ran, std::string expired,
                   const std::shared_ptr<Signal>& done) {
    worker.submit(
        [log, ran = std::move(ran), done] {
            log->add(ran);
            done->raise();
        },
        [log, expired = std::move(expired)] { log->add(expired); });
}
TEST(CallWorker, RunsCallsOffTheCallerOneAtATimeInOrder) {
    auto log = make_log();
    auto last_done = make_signal();
    lib::CallWorker worker(10s, lib::kStopGrace, lib::kMaxAbandonedCalls, std::make_shared<ManualClock>());
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
        worker.submit(
            [log, last_done, caller, i] {
                log->add(std::this_thread::get_id() == caller ? "on caller" : "run " + std::to_string(i));
                if (i == 2) last_done->raise();
            },
            [log, i] { log->add("expired " + std::to_string(i)); });
    }
    ASSERT_TRUE(last_done->wait_for(5s));
    EXPECT_EQ(log->take(), (std::vector<std::string>{"run 0", "run 1", "run 2"}));
}

TEST(CallWorker, AStuckCallExpiresAndTheCallsQueuedBehindItExpireUnrun) {
    auto log = make_log();
    auto clock = std::make_shared<ManualClock>();
    const StuckCall stuck;
    auto all_expired = make_signal();
    auto later_ran = make_signal();
    {
        lib::CallWorker worker(50ms, lib::kStopGrace, lib::kMaxAbandonedCalls, clock);
        worker.submit(stuck.run(log), [log] { log->add("expired stuck"); });
        worker.submit([log] { log->add("ran queued"); }, [log, all_expired] {
            log->add("expired queued");
            all_expired->raise();
        });
        ASSERT_TRUE(stuck.started->wait_for(5s));
        clock->advance(50ms);
        ASSERT_TRUE(all_expired->wait_for(5s));
        EXPECT_EQ(log->take(), (std::vector<std::string>{"expired stuck", "expired queued"}));

        stuck.release->raise();  // the store answers at last: the queued call is not run late
        ASSERT_TRUE(stuck.returned->wait_for(5s));
        submit_logged(worker, log, "ran later", "expired later", later_ran);
        ASSERT_TRUE(later_ran->wait_for(5s));
    }
    EXPECT_EQ(log->take(), (std::vector<std::string>{"expired stuck", "expired queued", "stuck call returned",
                                                      "ran later"}));
}

// A call that waits for something that honours its stop token (as the Secret Service's calls honour a cancellable)
// is asked to stop once its time is up, so the worker is free again and a later call is served.
TEST(CallWorker, ACallPastItsTimeIsAskedToStopAndALaterCallIsServed) {
    auto log = make_log();
    auto clock = std::make_shared<ManualClock>();
    auto started = make_signal();
    auto stuck_ended = make_signal();
    auto later_ran = make_signal();
    lib::CallWorker worker(50ms, lib::kStopGrace, lib::kMaxAbandonedCalls, clock);
    worker.submit(
        [log, started, stuck_ended](std::stop_token stop) {
            started->raise();
            std::mutex mutex;
            std::condition_variable_any never_notified;
            std::unique_lock lock(mutex);
            never_notified.wait(lock, stop, [] { return false; });  // only a stop request ends it
            log->add(stop.stop_requested() ? "stuck call stopped" : "stuck call not stopped");
            stuck_ended->raise();
        },
        [log] { log->add("expired stuck"); });
    ASSERT_TRUE(started->wait_for(5s));
    clock->advance(50ms);
    ASSERT_TRUE(stuck_ended->wait_for(5s));
    worker.submit(
        [log, later_ran](std::stop_token stop) {
            log->add(stop.stop_requested() ? "later call stopped" : "ran later");
            later_ran->raise();
        },
        [log] { log->add("expired later"); });
    ASSERT_TRUE(later_ran->wait_for(5s));
    EXPECT_EQ(log->take(), (std::vector<std::string>{"expired stuck", "stuck call stopped", "ran later"}));
}

// A call that ignores its stop request (a service that never answers, even after a Dismiss) holds up nothing: after
// the grace its thread is left to it and a fresh thread serves the next call; when it returns at last, the next
// calls are still served.
TEST(CallWorker, ACallThatIgnoresItsStopIsLeftBehindAndAFreshThreadServesTheNext) {
    auto log = make_log();
    auto clock = std::make_shared<ManualClock>();
    const StuckCall stuck;
    auto expired = make_signal();
    auto ended = std::async(std::launch::async, [&] {
        lib::CallWorker worker(1s, 50ms, lib::kMaxAbandonedCalls, clock);
        worker.submit(stuck.run(log), [log, expired] {
            log->add("expired stuck");
            expired->raise();
        });
        ASSERT_TRUE(stuck.started->wait_for(5s));
        clock->advance(1s);
        ASSERT_TRUE(expired->wait_for(5s));
        clock->advance(50ms);  // the grace: the stuck call's thread is left to it
        for (int i = 0; i < 2; ++i) {
            auto ran = make_signal();
            submit_logged(worker, log, "ran later " + std::to_string(i), "expired later " + std::to_string(i), ran);
            ASSERT_TRUE(ran->wait_for(5s));
            if (i == 0) {
                stuck.release->raise();
                ASSERT_TRUE(stuck.returned->wait_for(5s));
            }
        }
    });
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"expired stuck", "ran later 0", "stuck call returned",
                                                      "ran later 1"}));
}

// At most `max_abandoned` threads are left inside calls; past that the queue waits (its calls time out) until one of
// them returns, and then a fresh thread serves it again. The worker's end waits for none of them.
TEST(CallWorker, BoundsTheCallsLeftBehindAndServesAgainWhenOneReturns) {
    auto log = make_log();
    auto clock = std::make_shared<ManualClock>();
    constexpr int kLeft = 2;
    std::vector<std::shared_ptr<Signal>> releases;
    for (int i = 0; i <= kLeft; ++i) releases.push_back(make_signal());
    auto ended = std::async(std::launch::async, [&] {
        lib::CallWorker worker(500ms, 20ms, kLeft, clock);
        // Three calls that never return by themselves: two are left behind, the third holds the queue. Each starts
        // once the one before was left behind.
        for (int i = 0; i <= kLeft; ++i) {
            auto started = make_signal();
            auto expired = make_signal();
            worker.submit(
                [started, release = releases[i]](std::stop_token) {
                    started->raise();
                    release->wait();
                },
                [expired] { expired->raise(); });
            ASSERT_TRUE(started->wait_for(5s)) << "call " << i;
            clock->advance(500ms);
            ASSERT_TRUE(expired->wait_for(5s));
            clock->advance(20ms);
        }
        auto queued_expired = make_signal();
        worker.submit([log] { log->add("ran while every thread was stuck"); }, [log, queued_expired] {
            log->add("expired while every thread was stuck");
            queued_expired->raise();
        });
        clock->advance(500ms);
        ASSERT_TRUE(queued_expired->wait_for(5s));

        releases[0]->raise();  // one left-behind call returns: the stuck third is left too, and the queue moves
        auto ran = make_signal();
        submit_logged(worker, log, "ran after one returned", "expired after one returned", ran);
        ASSERT_TRUE(ran->wait_for(5s));
    });
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"expired while every thread was stuck", "ran after one returned"}));
    for (int i = 1; i <= kLeft; ++i) releases[i]->raise();  // the left-over threads end whenever they get to it
}

TEST(CallWorker, EndsWithoutWaitingForACallThatNeverReturns) {
    auto release = make_signal();
    auto started = make_signal();
    auto ended = std::async(std::launch::async, [&] {
        lib::CallWorker worker(10s);
        worker.submit(
            [started, release] {
                started->raise();
                release->wait();
            },
            [] {});
        started->wait();
    });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    release->raise();  // the left-over thread ends whenever it gets to it
}

TEST(CallWorker, TimeoutTextNamesTheLimit) {
    EXPECT_EQ(lib::credential_timeout_text(120s), "the credential store did not answer within 120 s");
}

}  // namespace
