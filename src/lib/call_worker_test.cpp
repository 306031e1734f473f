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
