/*
 * Tests LoopQueue, ask, SerialWorker and the listener tables. FakeLoop plays the event loop: its
 * thread waits on a condition variable until the queue's wake callback wakes it, then calls
 * run_pending. It can be paused to keep posted work waiting. The tests cover posting order and
 * thread, answers on and off the loop, refusal after stop, releasing a waiting asker, one wake per
 * batch, the worker's order, and the tables' filtering and bounds.
 */
#include <atomic>
#include <optional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/qt/event_hub.h"
#include "shell/qt/loop_queue.h"

namespace {

using shell::qt::LoopQueue;

// A stand-in event loop: a thread that runs the queue whenever it is woken.
class FakeLoop {
public:
    // queue is declared before thread_, so it exists before the loop thread first touches it.
    FakeLoop() : queue([this] { wake(); }), thread_([this] { loop(); }) {}
    ~FakeLoop() {
        {
            std::lock_guard lock(mutex_);
            // ending_ wins in the wait predicate even while paused, so the join always returns.
            ending_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }
    void pause() { std::lock_guard lock(mutex_); paused_ = true; }
    void resume() {
        { std::lock_guard lock(mutex_); paused_ = false; }
        cv_.notify_one();
    }
    LoopQueue queue;

private:
    void wake() {
        { std::lock_guard lock(mutex_); woken_ = true; }
        cv_.notify_one();
    }
    void loop() {
        for (;;) {
            std::unique_lock lock(mutex_);
            // A paused loop ignores wakes but keeps woken_ set, so resume still runs the held
            // batch.
            cv_.wait(lock, [this] { return ending_ || (woken_ && !paused_); });
            if (ending_) return;
            // woken_ is cleared before the run, so a wake from work posted during the run causes
            // another pass.
            woken_ = false;
            // The lock is released first, because run_pending may call wake, which takes mutex_.
            lock.unlock();
            queue.run_pending();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false, paused_ = false, ending_ = false;
    std::thread thread_;
};

TEST(LoopQueue, RunsPostedWorkInPostingOrderOnTheLoop) {
    FakeLoop loop;
    std::vector<int> seen;
    std::atomic<bool> off_loop{false};
    for (int i = 0; i < 100; ++i)
        loop.queue.post([&, i] {
            if (std::this_thread::get_id() != loop.id()) off_loop = true;
            seen.push_back(i);
        });
    // The question is posted after the 100 items, so it runs after all of them; the answer 100
    // shows they all ran, and the future hands seen back to this thread.
    auto done = shell::qt::ask<int>(loop.queue, false, [&] { return common::Result<int>(int(seen.size())); });
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(*done, 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(off_loop);
}

TEST(LoopQueue, QuestionsOnTheLoopThreadAreAnsweredAtOnce) {
    // This wake does nothing, so only the on_loop path can answer.
    LoopQueue queue([] {});  // never woken: waiting here would never end
    auto answer = shell::qt::ask<int>(queue, /*on_loop=*/true, [] { return common::Result<int>(7); });
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, 7);
}

TEST(LoopQueue, AStoppedLoopRefusesWorkAndAnswersQuestionsWithAnError) {
    struct Case {
        const char* name;
        bool on_loop;
    };
    // Both paths answer kLoopStopped: on the loop, stopped() is checked; off the loop, the refused
    // work is destroyed and the broken promise throws future_error.
    for (const Case& c : {Case{"from another thread", false}, Case{"on the loop thread", true}}) {
        LoopQueue queue([] {});
        queue.stop();
        auto answer = shell::qt::ask<int>(queue, c.on_loop, [] { return common::Result<int>(1); });
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_EQ(answer.error(), shell::qt::kLoopStopped) << c.name;
    }
    LoopQueue queue([] {});
    queue.stop();
    // The lambda's copy of token is a second reference; once the refused work is destroyed, only
    // one remains.
    auto token = std::make_shared<int>(1);
    EXPECT_FALSE(queue.post([token] {}));
    EXPECT_EQ(token.use_count(), 1) << "refused work is destroyed at once";
}

TEST(LoopQueue, AWaitingQuestionIsReleasedWhenTheLoopStops) {
    FakeLoop loop;
    // While paused, the posted question stays queued and the asker keeps waiting.
    loop.pause();
    std::atomic<bool> answered{false};
    common::Result<int> result = common::error("not yet");
    std::thread asker([&] {
        result = shell::qt::ask<int>(loop.queue, false, [] { return common::Result<int>(1); });
        answered = true;
    });
    // 20 ms gives the asker time to block inside ask.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(answered);
    // stop destroys the queued question, so the asker's get throws and ask answers kLoopStopped.
    loop.queue.stop();
    asker.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), shell::qt::kLoopStopped);
    loop.resume();
}

TEST(LoopQueue, OneWakeUpPerBatch) {
    std::atomic<int> wakes{0};
    LoopQueue queue([&] { ++wakes; });
    for (int i = 0; i < 10; ++i) queue.post([] {});
    // Ten posts before any run give one wake; after run_pending the next post wakes again.
    EXPECT_EQ(wakes, 1);
    queue.run_pending();
    queue.post([] {});
    EXPECT_EQ(wakes, 2);
}

TEST(SerialWorker, RunsJobsOneAtATimeInArrivalOrderAndSurvivesAFailingJob) {
    shell::qt::SerialWorker worker;
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        // The throwing job comes before item 10; it is logged and the worker goes on, so all 50
        // items are still seen.
        if (i == 10) worker.push([] { throw std::runtime_error("listener failed"); });
        worker.push([&, i] {
            // A nonzero previous count would mean another job was running at the same time.
            if (running.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    // stop waits for the jobs already pushed, so seen is complete when read below.
    worker.stop();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(NativeListeners, PageEmitsReachOnlyListenersForAnySender) {
    shell::qt::NativeListeners listeners;
    int any = 0, native_only = 0, other = 0;
    listeners.add(1, "overlay://lease-poll", [&](const shell::Json&) { ++any; }, shell::EventSenders::Any);
    listeners.add(2, "overlay://lease-poll", [&](const shell::Json&) { ++native_only; },
                  shell::EventSenders::NativeOnly);
    listeners.add(3, "game://state", [&](const shell::Json&) { ++other; }, shell::EventSenders::Any);
    // A page-sent emit skips listener 2 (NativeOnly); listener 3, on another event, never runs.
    for (auto& h : listeners.for_event("overlay://lease-poll", /*sent_by_page=*/true)) h(nullptr);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(native_only, 0);
    for (auto& h : listeners.for_event("overlay://lease-poll", /*sent_by_page=*/false)) h(nullptr);
    EXPECT_EQ(any, 2);
    EXPECT_EQ(native_only, 1);
    listeners.remove(1);
    EXPECT_EQ(listeners.for_event("overlay://lease-poll", false).size(), 1u);
    EXPECT_EQ(other, 0);
}

TEST(PageListeners, UnlistenNeedsTheMatchingEvent) {
    shell::qt::PageListeners listeners;
    listeners.add(5, "ptt://keyboard");
    listeners.add(6, "ptt://keyboard");
    listeners.add(7, "map://state");
    // A wrong event and an unknown id are both refused, and id 5 stays registered.
    EXPECT_FALSE(listeners.remove(5, "map://state"));
    EXPECT_FALSE(listeners.remove(99, "ptt://keyboard"));
    EXPECT_EQ(listeners.for_event("ptt://keyboard"), (std::vector<shell::ListenerId>{5, 6}));
    EXPECT_TRUE(listeners.remove(5, "ptt://keyboard"));
    EXPECT_EQ(listeners.for_event("ptt://keyboard"), (std::vector<shell::ListenerId>{6}));
}

TEST(PageListeners, AreBoundedPerPage) {
    shell::qt::PageListeners listeners;
    // Fills the table to exactly kMaxPageListeners.
    for (shell::ListenerId id = 1; id <= shell::qt::kMaxPageListeners; ++id) ASSERT_TRUE(listeners.add(id, "e://x"));
    EXPECT_FALSE(listeners.add(shell::qt::kMaxPageListeners + 1, "e://x"));
    EXPECT_EQ(listeners.size(), shell::qt::kMaxPageListeners);
    EXPECT_EQ(shell::qt::too_many_listeners_refusal(), "listener refused: a page may hold at most 1024 listeners");
    // Room again once one is gone.
    EXPECT_TRUE(listeners.remove(1, "e://x"));
    EXPECT_TRUE(listeners.add(shell::qt::kMaxPageListeners + 2, "e://x"));
}

TEST(EventNames, AreBoundedInCharacters) {
    using shell::qt::event_name_refusal;
    const std::string area = "area://";
    // 7 + 249 = 256 characters is accepted; 257 is refused.
    EXPECT_EQ(event_name_refusal(area + std::string(256 - area.size(), 't')), std::nullopt);
    EXPECT_EQ(event_name_refusal(area + std::string(257 - area.size(), 't')),
              "invalid value: an event name of 257 characters, more than the 256 it may have");
    // "\xc3\xa9" is one character of two bytes.
    std::string accented;
    // 512 bytes counted as 256 characters, which is still within the limit.
    for (int i = 0; i < 256; ++i) accented += "\xc3\xa9";
    EXPECT_EQ(event_name_refusal(accented), std::nullopt);
    // 8 << 20 = 8388608 single-byte characters.
    EXPECT_EQ(event_name_refusal(std::string(8 << 20, 'x')),
              "invalid value: an event name of 8388608 characters, more than the 256 it may have");
}

TEST(EventHeader, NamesTheEventAndThePagesListeners) {
    EXPECT_EQ(shell::qt::event_header("overlay://map-state", {4, 9}),
              R"({"kind":"event","event":"overlay://map-state","listeners":[4,9]})");
    const auto message = shell::Json::parse(shell::qt::event_header("e://\"q\"", {1}));
    EXPECT_EQ(message["event"], "e://\"q\"");
}

}  // namespace
