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

TEST(CallWorker, RunsCallsOffTheCallerOneAtATimeInOrder) {
    Log log;
    lib::CallWorker worker(10s);
    const auto caller = std::this_thread::get_id();
    std::promise<void> last_done;
    for (int i = 0; i < 3; ++i) {
        worker.submit(
            [&, i] {
                log.add(std::this_thread::get_id() == caller ? "on caller" : "run " + std::to_string(i));
                if (i == 2) last_done.set_value();
            },
            [&, i] { log.add("expired " + std::to_string(i)); });
    }
    ASSERT_EQ(last_done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"run 0", "run 1", "run 2"}));
}

TEST(CallWorker, AStuckCallExpiresAndTheCallsQueuedBehindItExpireUnrun) {
    Log log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> all_expired, later_ran;
    {
        lib::CallWorker worker(50ms);
        worker.submit([&] { released.wait(); log.add("stuck call returned"); }, [&] { log.add("expired stuck"); });
        worker.submit([&] { log.add("ran queued"); }, [&] {
            log.add("expired queued");
            all_expired.set_value();
        });
        ASSERT_EQ(all_expired.get_future().wait_for(5s), std::future_status::ready);
        EXPECT_EQ(log.take(), (std::vector<std::string>{"expired stuck", "expired queued"}));

        release.set_value();  // the store answers at last: the queued call is not run late
        worker.submit([&] { log.add("ran later"); later_ran.set_value(); }, [&] { log.add("expired later"); });
        ASSERT_EQ(later_ran.get_future().wait_for(5s), std::future_status::ready);
    }
    EXPECT_EQ(log.take(), (std::vector<std::string>{"expired stuck", "expired queued", "stuck call returned",
                                                     "ran later"}));
}

// A call that waits for something that honours its stop token (as the Secret Service's calls honour a cancellable)
// is asked to stop once its time is up, so the worker is free again and a later call is served.
TEST(CallWorker, ACallPastItsTimeIsAskedToStopAndALaterCallIsServed) {
    Log log;
    std::promise<void> expired, later_ran;
    lib::CallWorker worker(50ms);
    worker.submit(
        [&](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any never_notified;
            std::unique_lock lock(mutex);
            never_notified.wait_for(lock, stop, 10s, [] { return false; });  // only a stop request ends it early
            log.add(stop.stop_requested() ? "stuck call stopped" : "stuck call not stopped");
        },
        [&] {
            log.add("expired stuck");
            expired.set_value();
        });
    ASSERT_EQ(expired.get_future().wait_for(5s), std::future_status::ready);
    worker.submit(
        [&](std::stop_token stop) {
            log.add(stop.stop_requested() ? "later call stopped" : "ran later");
            later_ran.set_value();
        },
        [&] { log.add("expired later"); });
    ASSERT_EQ(later_ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"expired stuck", "stuck call stopped", "ran later"}));
}

// A call that ignores its stop request (a service that never answers, even after a Dismiss) holds up nothing: after
// the grace its thread is left to it and a fresh thread serves the next call; when it returns at last, the next
// calls are still served.
TEST(CallWorker, ACallThatIgnoresItsStopIsLeftBehindAndAFreshThreadServesTheNext) {
    Log log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> expired, stuck_returned;
    auto ended = std::async(std::launch::async, [&] {
        lib::CallWorker worker(1s, 50ms);
        worker.submit(
            [&](std::stop_token) {
                released.wait();
                log.add("stuck call returned");
                stuck_returned.set_value();
            },
            [&] {
                log.add("expired stuck");
                expired.set_value();
            });
        ASSERT_EQ(expired.get_future().wait_for(5s), std::future_status::ready);
        for (int i = 0; i < 2; ++i) {
            std::promise<void> ran;
            worker.submit([&, i] { log.add("ran later " + std::to_string(i)); ran.set_value(); },
                          [&, i] { log.add("expired later " + std::to_string(i)); });
            ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
            if (i == 0) {
                release.set_value();
                ASSERT_EQ(stuck_returned.get_future().wait_for(5s), std::future_status::ready);
            }
        }
    });
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"expired stuck", "ran later 0", "stuck call returned",
                                                     "ran later 1"}));
}

// At most `max_abandoned` threads are left inside calls; past that the queue waits (its calls time out) until one of
// them returns, and then a fresh thread serves it again. The worker's end waits for none of them.
TEST(CallWorker, BoundsTheCallsLeftBehindAndServesAgainWhenOneReturns) {
    Log log;
    constexpr int kLeft = 2;
    std::vector<std::promise<void>> releases(kLeft + 1);
    std::vector<std::shared_future<void>> released;
    for (auto& release : releases) released.push_back(release.get_future().share());
    auto ended = std::async(std::launch::async, [&] {
        lib::CallWorker worker(500ms, 20ms, kLeft);
        // Three calls that never return by themselves: two are left behind, the third holds the queue. Each starts
        // once the one before was left behind.
        for (int i = 0; i <= kLeft; ++i) {
            std::promise<void> started, expired;
            worker.submit([&, i](std::stop_token) { started.set_value(); released[i].wait(); },
                          [&] { expired.set_value(); });
            ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready) << "call " << i;
            ASSERT_EQ(expired.get_future().wait_for(5s), std::future_status::ready);
        }
        std::promise<void> queued_expired;
        worker.submit([&] { log.add("ran while every thread was stuck"); }, [&] {
            log.add("expired while every thread was stuck");
            queued_expired.set_value();
        });
        ASSERT_EQ(queued_expired.get_future().wait_for(5s), std::future_status::ready);

        releases[0].set_value();  // one left-behind call returns: the stuck third is left too, and the queue moves
        std::promise<void> ran;
        worker.submit([&] { log.add("ran after one returned"); ran.set_value(); },
                      [&] { log.add("expired after one returned"); });
        ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    });
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"expired while every thread was stuck", "ran after one returned"}));
    for (int i = 1; i <= kLeft; ++i) releases[i].set_value();  // lets the left-over threads end with the test
}

TEST(CallWorker, EndsWithoutWaitingForACallThatNeverReturns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto ended = std::async(std::launch::async, [&] {
        lib::CallWorker worker(10s);
        worker.submit([&started, released] { started.set_value(); released.wait(); }, [] {});
        started.get_future().wait();
    });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    release.set_value();  // lets the left-over thread end before the test program does
}

TEST(CallWorker, TimeoutTextNamesTheLimit) {
    EXPECT_EQ(lib::credential_timeout_text(120s), "the credential store did not answer within 120 s");
}

}  // namespace
