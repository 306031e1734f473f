/*
 * Tests the observer machinery with in-memory parts: the bounded channel, the held-input rules,
 * and an ObserverCore driven by a MemoryRawInputSource of ints, a MemoryKeyStateProbe and a
 * ManualClock. The 5 s poll therefore runs only when a test advances the clock. Emitted events
 * land in an EventRecorder; tests wait for a count, then sleep briefly and reread to catch any
 * extra event. The last test checks the ManualClock on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "input_observer/event_recorder.h"
#include "input_observer/observer.h"

namespace input_observer {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, DropsWhatDoesNotFitAndKeepsOrder) {
    BoundedChannel<int> channel(kChannelCapacity);
    int accepted = 0;
    // With no receiver and a capacity of 32, sends 0 to 31 fit and sends 32 to 39 find the channel
    // full, so 32 of the 40 are accepted.
    for (int i = 0; i < 40; ++i) accepted += channel.try_send(i) ? 1 : 0;
    EXPECT_EQ(accepted, 32);
    // Items come out in the order they were sent, and each receive finds one ready without
    // waiting.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(channel.receive(), i);
    EXPECT_TRUE(channel.try_send(99));  // room again once the receiver took items out
    channel.close();
    EXPECT_EQ(channel.receive(), 99);   // what was queued before closing still arrives
    // Once the channel is closed and empty, receive answers nullopt instead of waiting.
    EXPECT_EQ(channel.receive(), std::nullopt);
    // A closed channel drops a send even though it has room.
    EXPECT_FALSE(channel.try_send(1));
}

TEST(HeldInputs, KeyboardAndMouseRules) {
    struct Case {
        const char* what;
        std::function<bool(HeldInputs&)> step;
        bool expected;
    };
    HeldInputs held;
    // The cases run in order on one HeldInputs, so each case sees the state the one before it
    // left.
    const std::vector<Case> cases = {
        {"first press of a key is due", [](HeldInputs& h) { return h.press_if_up(65); }, true},
        {"auto-repeat is not", [](HeldInputs& h) { return h.press_if_up(65); }, false},
        {"release of a held key is due", [](HeldInputs& h) { return h.release_if_down(65); }, true},
        {"release of a key not held is not", [](HeldInputs& h) { return h.release_if_down(65); }, false},
        {"code 0 is tracked like any other", [](HeldInputs& h) { return h.press_if_up(0); }, true},
        {"code 255 too", [](HeldInputs& h) { return h.press_if_up(255); }, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.step(held), c.expected) << c.what;
    // Codes 0 and 255 are still held; 65 was pressed and then released.
    EXPECT_EQ(held.holds().size(), 2u);
}

TEST(HeldInputs, EndHoldEndsOnlyTheHoldThatWasSeen) {
    HeldInputs held;
    held.press(5);
    // The copy keeps code 5 with its press number, 1.
    const auto seen = held.holds().at(0);
    held.release(5);
    held.press(5);  // released and pressed again: a new hold
    // The new press got number 2, so the copy numbered 1 no longer matches and nothing ends.
    EXPECT_FALSE(held.end_hold(seen));
    ASSERT_EQ(held.holds().size(), 1u);
    EXPECT_TRUE(held.end_hold(held.holds().at(0)));
    EXPECT_TRUE(held.holds().empty());
}

// A core with a memory source of ints (each int presses the code, negative releases it) and a manual clock.
struct CoreFixture : ::testing::Test {
    EventRecorder recorder;
    std::shared_ptr<MemoryKeyStateProbe> probe = std::make_shared<MemoryKeyStateProbe>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Records are ints; the sink in start turns each one into a press or a release of its absolute
    // value.
    MemoryRawInputSource<int> source;
    std::unique_ptr<ObserverCore> core;

    // An empty emit means the recorder's own emit is used.
    void start(Emit emit = {}) {
        ObserverSpec spec{"ptt://test", "key", "TEST_OBSERVER_START_FAILED", "ptt-test",
                          [](std::uint16_t code) -> std::optional<std::string> {
                              if (code == 7) return std::nullopt;  // a code this observer never checks
                              return "VK_" + std::to_string(code);
                          }};
        core = std::make_unique<ObserverCore>(spec, emit ? emit : recorder.emit(), probe, clock);
        // These are the source's open, run and stop. The core calls open and run on its input
        // thread, and stop from stop().
        core->start([this] { return source.open(); },
                    [this] {
                        source.run([this](const int& r) {
                            // For example, -65 releases code 65. A 0 is always a press, because r
                            // >= 0.
                            const auto code = static_cast<std::uint16_t>(r < 0 ? -r : r);
                            // Only a change of state is sent, so an auto-repeat or a stray release
                            // produces nothing.
                            if (r >= 0 ? core->held().press_if_up(code) : core->held().release_if_down(code)) {
                                core->send("VK_" + std::to_string(code), r >= 0);
                            }
                        });
                    },
                    [this] { source.stop(); });
        // Waits until the poll thread's first sleep has begun, so a later advance is sure to reach
        // its deadline.
        clock->wait_for_sleepers(1);
    }
    void TearDown() override {
        if (core) core->stop();
    }
    static bool is(const RecordedEvent& e, const char* name) { return e.event == name; }
};

TEST_F(CoreFixture, PressAndReleaseReachTheEmitterInOrder) {
    start();
    ASSERT_TRUE(core->wait_until_listening(input_observer::kWaitLimit));
    source.push(65);
    source.push(65);  // auto-repeat
    source.push(-65);
    source.push(-65);  // release of a key no longer held
    // After the two expected events arrive, the test sleeps and rereads so that a third event
    // would show up.
    auto events = recorder.wait_for(2);
    std::this_thread::sleep_for(20ms);  // let anything extra show up
    events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (RecordedEvent{"ptt://test", {{"key", "VK_65"}, {"state", "pressed"}}}));
    EXPECT_EQ(events[1], (RecordedEvent{"ptt://test", {{"key", "VK_65"}, {"state", "released"}}}));
    // Checks the exact text the payload serializes to.
    EXPECT_EQ(events[0].payload.dump(), R"({"key":"VK_65","state":"pressed"})");
}

TEST_F(CoreFixture, HeartbeatEveryPeriodWhileHeldThenMadeUpRelease) {
    start();
    ASSERT_TRUE(core->wait_until_listening(input_observer::kWaitLimit));
    // The probe reports 65 down, so the poll sends heartbeats rather than a made-up release.
    probe->set_down(65, true);
    source.push(65);
    recorder.wait_for(1);

    // The poll's first deadline is at 5000 ms, so 4999 ms leaves it asleep. The next 1 ms wakes it
    // for the first heartbeat, and 5000 ms more bring the second.
    clock->advance(4999ms);
    EXPECT_EQ(recorder.events().size(), 1u) << "no heartbeat before the first 5 s";
    clock->advance(1ms);
    clock->advance(5000ms);
    auto heartbeats = recorder.wait_for(2, input_observer::kWaitLimit, [](const RecordedEvent& e) { return is(e, kHeartbeatEvent); });
    ASSERT_EQ(heartbeats.size(), 2u);
    EXPECT_EQ(heartbeats[0].payload, (nlohmann::json{{"id", "VK_65"}}));

    probe->set_down(65, false);  // the release record never arrived
    clock->advance(5000ms);
    // The four events are the press, two heartbeats and the made-up release, in that order.
    auto events = recorder.wait_for(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], (RecordedEvent{"ptt://test", {{"key", "VK_65"}, {"state", "released"}}}));
    EXPECT_TRUE(core->held().holds().empty());

    clock->advance(5000ms);  // nothing held: nothing more
    EXPECT_EQ(recorder.events().size(), 4u);
}

TEST_F(CoreFixture, PollSkipsCodesWithoutAName) {
    start();
    // Code 7 has no name, so the poll neither probes it nor sends anything for it, and it stays
    // held.
    core->held().press_if_up(7);
    clock->advance(5000ms);
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(core->held().holds().size(), 1u);
}

// The key is released and pressed again between the poll's probe and its removal: the new hold stays, and the poll
// sends no release of its own.
struct ReleasingProbe : KeyStateProbe {
    std::function<void()> on_probe;
    bool is_down(std::uint16_t) override {
        if (on_probe) on_probe();
        // Always reports up, so every hold the poll checks is a candidate for a made-up release.
        return false;
    }
};

TEST(ObserverCorePoll, ReleaseAndPressBetweenProbeAndRemovalKeepsTheNewHold) {
    struct Case {
        const char* what;
        bool press_again;
        std::size_t held_after;
    };
    for (const Case c : {Case{"released and pressed again", true, 1}, Case{"released only", false, 0}}) {
        EventRecorder recorder;
        auto probe = std::make_shared<ReleasingProbe>();
        ObserverCore core({"ptt://test", "key", "X", "ptt-test", [](std::uint16_t) { return std::string("VK_1"); }},
                          recorder.emit(), probe, std::make_shared<ManualClock>());
        // The source opens at once and its run returns immediately, so the input thread ends while
        // the emitter keeps running.
        core.start([] { return common::Status{}; }, [] {}, [] {});
        core.held().press_if_up(1);
        // Runs inside the probe call, after the poll has copied the holds and before it tries
        // end_hold.
        probe->on_probe = [&] {
            if (core.held().release_if_down(1)) core.send("VK_1", false);
            if (c.press_again && core.held().press_if_up(1)) core.send("VK_1", true);
        };
        // Called directly rather than through the clock. With press_again, the hook ends hold 1
        // and starts hold 2, so end_hold(hold 1) fails and only the hook's release and press are
        // sent. Without it, the hook has already ended the hold, so end_hold fails again and the
        // poll adds no second release.
        core.poll_once();
        const std::size_t expected_events = c.press_again ? 2 : 1;
        auto events = recorder.wait_for(expected_events);
        std::this_thread::sleep_for(20ms);
        events = recorder.events();
        ASSERT_EQ(events.size(), expected_events) << c.what;
        EXPECT_EQ(events[0].payload["state"], "released") << c.what;
        if (c.press_again) {
            EXPECT_EQ(events[1].payload["state"], "pressed") << c.what;
        }
        EXPECT_EQ(core.held().holds().size(), c.held_after) << c.what;
        core.stop();
    }
}

TEST_F(CoreFixture, FullChannelDropsWhileTheEmitterIsHeldUp) {
    std::promise<void> release_emitter;
    std::shared_future<void> gate = release_emitter.get_future().share();
    std::atomic<bool> first{true};
    Emit emit = recorder.emit();
    start([&, emit](const std::string& event, const nlohmann::json& payload) {
        // The emitter blocks here while handling its first item, so later sends pile up in the
        // channel.
        if (first.exchange(false)) gate.wait();  // hold the emitter on the first item
        emit(event, payload);
    });
    ASSERT_TRUE(core->wait_until_listening(input_observer::kWaitLimit));
    core->send("VK_0", true);  // taken out by the emitter, which then waits
    while (first.load()) std::this_thread::yield();
    // VK_0 has already left the channel, so all 32 slots are free for these sends.
    for (int i = 1; i <= 40; ++i) core->send("VK_" + std::to_string(i), true);
    release_emitter.set_value();
    // 33 is VK_0 plus the 32 sends that fit.
    auto events = recorder.wait_for(33);
    std::this_thread::sleep_for(20ms);
    events = recorder.events();
    ASSERT_EQ(events.size(), 33u);
    EXPECT_EQ(events[0].payload["key"], "VK_0");
    EXPECT_EQ(events[1].payload["key"], "VK_1");
    EXPECT_EQ(events[32].payload["key"], "VK_32");  // 33 to 40 found the channel full
}

TEST_F(CoreFixture, FailedStartIsReportedOnceAndTheOtherThreadsStayIdle) {
    // open fails, so the input thread emits the start-failed code and ends.
    source.fail_open("registration refused");
    start();
    // Answers false as soon as the source state becomes Failed, without waiting out the 5 s.
    EXPECT_FALSE(core->wait_until_listening(5s));
    auto events = recorder.wait_for(1);
    core->start([] { return common::Status{}; }, [] {}, [] {});  // a second start changes nothing
    // The poll still wakes on each advance, but it finds no holds and emits nothing.
    clock->advance(5000ms);
    clock->advance(5000ms);
    events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (RecordedEvent{kNativeErrorEvent, nlohmann::json("TEST_OBSERVER_START_FAILED")}));
    EXPECT_EQ(events[0].payload.dump(), "\"TEST_OBSERVER_START_FAILED\"");
    // Only the first start called open.
    EXPECT_EQ(source.open_calls(), 1);
}

TEST_F(CoreFixture, ThrowingEmitDoesNotEndTheEmitter) {
    std::atomic<int> calls{0};
    Emit emit = recorder.emit();
    start([&, emit](const std::string& event, const nlohmann::json& payload) {
        // The first call throws. emit_quietly swallows the exception and the emitter moves on to
        // the next change.
        if (calls++ == 0) throw std::runtime_error("page gone");
        emit(event, payload);
    });
    core->send("VK_1", true);
    core->send("VK_2", true);
    auto events = recorder.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    // VK_1 was lost with the throw; only VK_2 reached the recorder.
    EXPECT_EQ(events[0].payload["key"], "VK_2");
}

TEST(ManualClock, WakesOnlyPastTheDeadline) {
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> passes{0};
    std::thread loop([&] {
        while (clock->sleep_for(400ms)) ++passes;
    });
    clock->wait_for_sleepers(1);
    // now is 399, short of the 400 ms deadline, so advance returns without a pass.
    clock->advance(399ms);
    EXPECT_EQ(passes.load(), 0);
    clock->advance(1ms);
    // advance returns only after the loop has made its pass and slept again, so the count is
    // already 1.
    EXPECT_EQ(passes.load(), 1);
    clock->advance(400ms);
    EXPECT_EQ(passes.load(), 2);
    // The loop's sleep answers false, which ends the loop without another pass.
    clock->interrupt();
    loop.join();
    EXPECT_EQ(passes.load(), 2);
}

}  // namespace
}  // namespace input_observer
