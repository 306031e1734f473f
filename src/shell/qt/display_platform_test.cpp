/*
 * Drives choose_platform with an environment read from each case's map and a probe that answers
 * with the case's reachable flag. It then checks the platform, the error and whether a notice was
 * given. A last test probes a display number with no server behind it.
 */
#include "shell/qt/display_platform.h"

#include <map>

#include <gtest/gtest.h>

namespace {

using shell::qt::choose_platform;

// reachable is what the fake probe answers; notice says only whether one is expected, and its text
// is checked for prefix and display.
struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool reachable;
    std::optional<std::string> platform;
    bool notice;
    std::optional<std::string> error;
};

TEST(DisplayPlatform, ChoosesX11WhereItCanAndRefusesWithAReasonWhereItCannot) {
    const std::string unset_error = "no X display to run on: DISPLAY is not set";
    const std::string wayland_error =
        "no X display to run on: this Wayland session has no XWayland (DISPLAY is not set), and the companion needs "
        "X11";
    const std::string unreachable_error = "no X display to run on: cannot open the X display \":7\"";
    // The offscreen row answers unreachable yet expects no error, which shows that an explicit
    // non-X11 platform never consults the probe.
    const std::vector<Case> cases = {
        {"plain X11 session", {{"DISPLAY", ":7"}}, true, std::nullopt, false, std::nullopt},
        {"Wayland beside XWayland", {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true, "xcb", true,
         std::nullopt},
        {"session type says Wayland", {{"DISPLAY", ":7"}, {"XDG_SESSION_TYPE", "wayland"}}, true, "xcb", true,
         std::nullopt},
        {"Wayland platform asked for", {{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "wayland-egl"}}, true, "xcb", true,
         std::nullopt},
        {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, std::nullopt, false, wayland_error},
        {"no display at all", {}, true, std::nullopt, false, unset_error},
        {"empty DISPLAY", {{"DISPLAY", ""}}, true, std::nullopt, false, unset_error},
        {"display that does not answer", {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "w"}}, false, std::nullopt, false,
         unreachable_error},
        {"explicit xcb still needs a display", {{"QT_QPA_PLATFORM", "xcb"}}, true, std::nullopt, false, unset_error},
        {"offscreen needs none", {{"QT_QPA_PLATFORM", "offscreen"}}, false, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string probed;
        // Names missing from the map read as nullopt, as an unset variable would.
        auto env = [&](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        auto choice = choose_platform(env, [&](const std::string& display) {
            probed = display;
            return c.reachable;
        });
        EXPECT_EQ(choice.platform, c.platform) << c.what;
        EXPECT_EQ(choice.error, c.error) << c.what;
        EXPECT_EQ(!choice.notice.empty(), c.notice) << c.what;
        // Notices are checked loosely, for the [windows] prefix and the display name :7 rather
        // than the full wording.
        if (c.notice) EXPECT_EQ(choice.notice.rfind("[windows] ", 0), 0u) << c.what;
        if (c.notice) EXPECT_NE(choice.notice.find(":7"), std::string::npos) << c.what;
    }
}

TEST(DisplayPlatform, ADisplayWithoutAServerIsNotReachable) {
    // Relies on no X server listening on display 65000, so the connection fails.
    EXPECT_FALSE(shell::qt::x_display_reachable(":65000"));
}

}  // namespace
