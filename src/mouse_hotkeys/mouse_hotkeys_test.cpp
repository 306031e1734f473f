/*
 * Tests for MouseObserver, run with an in-memory record source, key-state probe and manual clock,
 * plus the X button mapping and the once-per-process production start. Before each test the
 * fixture starts the observer, waits until it listens, and waits until one sleeper is on the
 * clock. feed then pushes raw flag words and returns what the recorder holds. The cases check the
 * event order inside one record, the repeats that are not de-duplicated, the heartbeats while a
 * button is held, and the release that the poll makes up.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "input_observer/event_recorder.h"
#include "mouse_hotkeys/mouse_observer.h"
#include "mouse_hotkeys/x11_mouse.h"

namespace mouse_hotkeys {
namespace {

using namespace std::chrono_literals;
using input_observer::RecordedEvent;

RecordedEvent button(const char* name, const char* state) {
    return {kMouseEvent, {{"button", name}, {"state", state}}};
}

struct MouseFixture : ::testing::Test {
    input_observer::EventRecorder recorder;
    std::shared_ptr<MemoryMouseSource> source = std::make_shared<MemoryMouseSource>();
    std::shared_ptr<input_observer::MemoryKeyStateProbe> probe =
        std::make_shared<input_observer::MemoryKeyStateProbe>();
    std::shared_ptr<input_observer::ManualClock> clock = std::make_shared<input_observer::ManualClock>();
    // Declared after the recorder, source, probe and clock, so these exist when the observer is
    // built and are destroyed after it; the observer's destructor stops it first.
    MouseObserver observer{recorder.emit(), source, probe, clock};

    void SetUp() override {
        observer.start();
        ASSERT_TRUE(observer.wait_until_listening(input_observer::kWaitLimit));
        // No test advances the clock before a thread is sleeping on it.
        clock->wait_for_sleepers(1);
    }
    std::vector<RecordedEvent> feed(const std::vector<std::uint16_t>& flags, std::size_t expected) {
        for (auto f : flags) source->push(MouseRecord{f});
        recorder.wait_for(expected);
        // The short pause after the expected count lets any surplus events arrive, so the equality
        // check also catches extra events.
        std::this_thread::sleep_for(20ms);
        return recorder.events();
    }
};

TEST_F(MouseFixture, RecordSequences) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> flags;
        std::vector<RecordedEvent> events;
    };
    // The "all four flags" case writes the bits in reverse, yet expects 4 down, 4 up, 5 down, 5
    // up: the output order comes from the observer's fixed table, not from the bit order.
    const std::vector<Case> cases = {
        {"press and release", {kButton4Down, kButton4Up}, {button("Mouse4", "pressed"), button("Mouse4", "released")}},
        {"a second down gives a second pressed", {kButton5Down, kButton5Down, kButton5Up},
         {button("Mouse5", "pressed"), button("Mouse5", "pressed"), button("Mouse5", "released")}},
        {"an up never seen down still gives released", {kButton4Up}, {button("Mouse4", "released")}},
        {"one record, flags in fixed order", {kButton4Up | kButton5Down},
         {button("Mouse4", "released"), button("Mouse5", "pressed")}},
        {"all four flags at once", {kButton5Up | kButton5Down | kButton4Up | kButton4Down},
         {button("Mouse4", "pressed"), button("Mouse4", "released"), button("Mouse5", "pressed"),
          button("Mouse5", "released")}},
        {"left, right, middle, wheel give nothing", {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0400}, {}},
    };
    for (const auto& c : cases) {
        // One recorder serves all the cases, so each case starts from an empty list.
        recorder.clear();
        EXPECT_EQ(feed(c.flags, c.events.size()), c.events) << c.what;
    }
}

TEST_F(MouseFixture, HeldButtonHeartbeatsThenMissedReleaseIsMadeUp) {
    // The probe reports XButton2 down, so each poll finds the hold real and sends a heartbeat
    // rather than a made-up release.
    probe->set_down(kXButton2, true);
    feed({kButton5Down}, 1);
    clock->advance(5s);
    clock->advance(5s);
    auto heartbeats = recorder.wait_for(2, input_observer::kWaitLimit, [](const RecordedEvent& e) { return e.event == "ptt://heartbeat"; });
    ASSERT_EQ(heartbeats.size(), 2u);
    EXPECT_EQ(heartbeats[1].payload.dump(), R"({"id":"Mouse5"})");
    probe->set_down(kXButton2, false);
    clock->advance(5s);
    // Four events: pressed, two heartbeats, and the released that the poll makes up once the probe
    // reports the button up.
    auto events = recorder.wait_for(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), button("Mouse5", "released"));
    clock->advance(5s);
    // After the made-up release nothing is held, so a further poll sends nothing.
    EXPECT_EQ(recorder.events().size(), 4u);
}

TEST(XButtonRecords, OnlySideButtons) {
    EXPECT_EQ(record_for_x_button(8, true).button_flags, kButton4Down);
    EXPECT_EQ(record_for_x_button(8, false).button_flags, kButton4Up);
    EXPECT_EQ(record_for_x_button(9, true).button_flags, kButton5Down);
    EXPECT_EQ(record_for_x_button(9, false).button_flags, kButton5Up);
    for (int other : {1, 2, 3, 4, 5, 6, 7, 10}) EXPECT_EQ(record_for_x_button(other, true).button_flags, 0) << other;
}

// With DISPLAY unset the X source cannot open. call_once makes the second call a no-op, so exactly
// one native-error event is expected; the 100 ms pause gives a second one time to appear.
TEST(MouseObserverStart, NoDisplayIsOneFailedStartAndSecondCallDoesNothing) {
    static bool ran = false;  // the production start works once per process; a repeated run has nothing to see
    if (ran) GTEST_SKIP() << "the mouse observer starts once per process";
    ran = true;
    unsetenv("DISPLAY");
    input_observer::EventRecorder recorder;
    start_mouse_observer(recorder.emit());
    start_mouse_observer(recorder.emit());
    recorder.wait_for(1);
    std::this_thread::sleep_for(100ms);
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "ptt://native-error");
    EXPECT_EQ(events[0].payload.dump(), "\"MOUSE_OBSERVER_START_FAILED\"");
}

}  // namespace
}  // namespace mouse_hotkeys
