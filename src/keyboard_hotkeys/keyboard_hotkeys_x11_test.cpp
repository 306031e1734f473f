// The real keyboard observer on the X display given to the test (run under Xvfb): keys typed with the XTEST
// extension, as xdotool does, arrive once each, in order, with their virtual-key names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; the program's Status is common::Status

#include <cstdlib>

#include "input_observer/event_recorder.h"
#include "input_observer/real_observer_fixture.h"
#include "keyboard_hotkeys/keyboard_observer.h"
#include "keyboard_hotkeys/x11_keyboard.h"

namespace keyboard_hotkeys {
namespace {

using namespace std::chrono_literals;
using input_observer::RecordedEvent;

bool is_keyboard(const RecordedEvent& e) { return e.event == kKeyboardEvent; }

using RealKeyboard = input_observer::RealObserverTest<KeyboardObserver, X11KeyboardSource, X11KeyboardProbe>;

TEST_F(RealKeyboard, XdotoolKeysArriveOnceEachInOrder) {
    ASSERT_EQ(run("xdotool key a"), 0);
    ASSERT_EQ(run("xdotool keydown shift keydown m keyup m keyup shift"), 0);
    auto events = recorder.wait_for(6, input_observer::kWaitLimit, is_keyboard);
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> seen;
    for (const auto& e : recorder.events()) seen.push_back(e.payload["key"].get<std::string>() + " " +
                                                           e.payload["state"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"VK_65 pressed", "VK_65 released", "VK_16 pressed", "VK_77 pressed",
                                              "VK_77 released", "VK_16 released"}));
}

TEST_F(RealKeyboard, HeldKeyGivesHeartbeatAndProbeSeesItsRelease) {
    ASSERT_EQ(run("xdotool keydown v"), 0);
    recorder.wait_for(1, input_observer::kWaitLimit, is_keyboard);
    clock->advance(5s);
    auto heartbeats = recorder.wait_for(1, input_observer::kWaitLimit, [](const RecordedEvent& e) { return e.event == "ptt://heartbeat"; });
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(heartbeats[0].payload, (nlohmann::json{{"id", "VK_86"}}));

    // Released behind the observer's back: the held key is dropped from the set without a raw event.
    observer->core().held().release_if_down(86);
    observer->core().held().press_if_up(87);  // W, not down on the server: the poll makes up its release
    clock->advance(5s);
    auto made_up = recorder.wait_for(1, input_observer::kWaitLimit, [](const RecordedEvent& e) {
        return e.event == kKeyboardEvent && e.payload["key"] == "VK_87";
    });
    ASSERT_EQ(made_up.size(), 1u);
    EXPECT_EQ(made_up[0].payload["state"], "released");
    ASSERT_EQ(run("xdotool keyup v"), 0);
}

TEST(RealKeyboardMap, ServerKeycodesOfKeysymsMapToTheirVirtualKeys) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    struct Case {
        const char* keysym;
        std::uint16_t virtual_key;
    };
    for (const Case c : {Case{"a", 65}, Case{"z", 90}, Case{"1", 49}, Case{"space", 32}, Case{"F5", 116},
                         Case{"Escape", 27}, Case{"Shift_R", 16}, Case{"Control_L", 17}, Case{"KP_5", 101},
                         Case{"Return", 13}, Case{"Super_L", 91}, Case{"grave", 192}}) {
        KeyCode keycode = XKeysymToKeycode(display, XStringToKeysym(c.keysym));
        EXPECT_EQ(virtual_key_for_x_keycode(keycode), c.virtual_key) << c.keysym;
    }
    XCloseDisplay(display);
}

}  // namespace
}  // namespace keyboard_hotkeys
