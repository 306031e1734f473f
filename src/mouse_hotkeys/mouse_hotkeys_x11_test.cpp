// The real mouse observer on the X display given to the test (run under Xvfb): side-button clicks made with
// xdotool arrive as "Mouse4"/"Mouse5", once each and in order; other buttons give nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "input_observer/event_recorder.h"
#include "input_observer/real_observer_fixture.h"
#include "mouse_hotkeys/mouse_observer.h"
#include "mouse_hotkeys/x11_mouse.h"

namespace mouse_hotkeys {
namespace {

using namespace std::chrono_literals;
using input_observer::RecordedEvent;

using RealMouse = input_observer::RealObserverTest<MouseObserver, X11MouseSource, X11MouseProbe>;

TEST_F(RealMouse, SideButtonClicksArriveOnceEachInOrder) {
    ASSERT_EQ(run("xdotool click 1 click 3 click 8 click 2 click 9 click 4 click 5"), 0);
    recorder.wait_for(4);
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> seen;
    for (const auto& e : recorder.events()) {
        seen.push_back(e.event + " " + e.payload["button"].get<std::string>() + " " +
                       e.payload["state"].get<std::string>());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ptt://mouse Mouse4 pressed", "ptt://mouse Mouse4 released",
                                              "ptt://mouse Mouse5 pressed", "ptt://mouse Mouse5 released"}));
}

TEST_F(RealMouse, HeldSideButtonGivesHeartbeatAndItsStateIsSeen) {
    ASSERT_EQ(run("xdotool mousedown 9"), 0);
    recorder.wait_for(1);
    clock->advance(5s);
    auto heartbeats = recorder.wait_for(1, input_observer::kWaitLimit, [](const RecordedEvent& e) { return e.event == "ptt://heartbeat"; });
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(heartbeats[0].payload, (nlohmann::json{{"id", "Mouse5"}}));
    ASSERT_EQ(run("xdotool mouseup 9"), 0);
    recorder.wait_for(3);

    // A hold whose release was missed: the probe finds the button up and the poll makes up the release.
    observer->set_mouse_button_state(kXButton1, true);
    clock->advance(5s);
    auto made_up = recorder.wait_for(1, input_observer::kWaitLimit, [](const RecordedEvent& e) {
        return e.event == kMouseEvent && e.payload["button"] == "Mouse4";
    });
    ASSERT_EQ(made_up.size(), 1u);
    EXPECT_EQ(made_up[0].payload["state"], "released");
}

}  // namespace
}  // namespace mouse_hotkeys
