/*
 * Tests the overlay rule. It first checks the reasons and status text for single changes made to a
 * state that shows. It then runs reconcile_overlay through the shell fixture. The checks cover
 * that status lines are reported only on change while show or hide is sent every time, that a
 * missing overlay window is reported once along with the declared windows, that the tray status
 * line follows the status, and that concurrent writers end with the window and tray matching the
 * last state.
 */
#include "lib/overlay_rule.h"

#include <gmock/gmock.h>

#include "lib/debug_log.h"
#include "lib/game_state_listener.h"
#include "lib/lease.h"
#include "lib/map_windows.h"
#include "lib/test_support.h"
#include "lib/tray.h"

namespace lib {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using testing::ShellTest;

TEST(OverlayRule, ReasonsInTheirFixedOrderAndTheStatusText) {
    // A fixed instant, so lease boundaries can be set exactly relative to it.
    const MonotonicInstant now(hours(5));
    OverlayState all_good;
    // This state shows: the lease ends one second after now, and the overlay is enabled by
    // default.
    all_good.lease_expires_at = now + seconds(1);
    all_good.game_rect = GameClientRect{0, 0, 1920, 1080};
    all_good.game_running = true;
    all_good.game_focused = true;
    struct Case {
        std::function<void(OverlayState&)> change;
        std::string status;
    };
    std::vector<Case> cases = {
        {[](OverlayState&) {}, "Overlay: visible"},
        {[&](OverlayState& s) { s = default_overlay_state(); },
         "Overlay: hidden (no active connection lease, game not running, game window geometry unavailable, game not "
         "focused and map not open)"},
        {[&](OverlayState& s) { s.lease_expires_at = now; }, "Overlay: hidden (no active connection lease)"},
        {[&](OverlayState& s) { s.lease_expires_at = now - nanoseconds(1); },
         "Overlay: hidden (no active connection lease)"},
        {[&](OverlayState& s) { s.lease_expires_at = now + nanoseconds(1); }, "Overlay: visible"},
        {[](OverlayState& s) { s.game_rect = GameClientRect{0, 0, 1920, 0}; },
         "Overlay: hidden (game window geometry unavailable)"},
        {[](OverlayState& s) { s.game_rect = GameClientRect{5, 5, 0, 600}; },
         "Overlay: hidden (game window geometry unavailable)"},
        {[](OverlayState& s) {
             // An open map stands in for game focus.
             s.game_focused = false;
             s.map_open = true;
         },
         "Overlay: visible"},
        {[](OverlayState& s) { s.game_focused = false; }, "Overlay: hidden (game not focused and map not open)"},
        {[](OverlayState& s) { s.overlay_enabled = false; }, "Overlay: hidden (overlay disabled in tray)"},
        {[](OverlayState& s) {
             s.overlay_enabled = false;
             s.game_running = false;
         },
         "Overlay: hidden (overlay disabled in tray, game not running)"},
    };
    for (const auto& c : cases) {
        auto state = all_good;
        c.change(state);
        EXPECT_EQ(overlay_status_text(overlay_hidden_reasons(state, now)), c.status);
    }
}

class OverlayRuleTest : public ShellTest {
protected:
    // Writes a state that shows directly under the lock without reconciling; the 30 s lease starts
    // from the fixture's clock.
    void make_everything_fine() {
        auto& state = process_state();
        std::lock_guard lock(state.overlay_mutex);
        state.overlay.lease_expires_at = clock->monotonic_now() + seconds(30);
        state.overlay.game_rect = GameClientRect{0, 0, 800, 600};
        state.overlay.game_running = true;
        state.overlay.game_focused = true;
    }
};

TEST_F(OverlayRuleTest, FirstReconcileReportsLaterOnesOnlyOnChangeButAlwaysSendShowOrHide) {
    auto& app = make_app();
    ASSERT_TRUE(init_debug_log(app, true));
    reconcile_overlay(app);
    // Same status as before, so nothing is logged, but hide is still sent.
    reconcile_overlay(app);
    make_everything_fine();
    reconcile_overlay(app);
    app.flush();
    // Each status change gives a diagnostic line and then a debug log line.
    EXPECT_THAT(messages(),
                ElementsAre("[overlay] Overlay: hidden (no active connection lease, game not running, game window "
                            "geometry unavailable, game not focused and map not open)",
                            "overlay hidden (no active connection lease, game not running, game window geometry "
                            "unavailable, game not focused and map not open)",
                            "[overlay] Overlay: visible", "overlay visible"));
    std::vector<std::string> shows;
    // is_visible queries are left out, so only the show and hide sends are counted.
    for (const auto& op : app.operations())
        if (op.window == "voice-overlay" && op.op != "is_visible") shows.push_back(op.op);
    EXPECT_THAT(shows, ElementsAre("hide", "hide", "show"));
    EXPECT_TRUE(app.window("voice-overlay")->visible);
}

TEST_F(OverlayRuleTest, AMissingOverlayIsReportedOnceWithTheDeclaredWindows) {
    // Only "main" and "map-window" exist, so the overlay window cannot be shown or hidden.
    auto& app = make_app(testing::four_windows({"main", "map-window"}));
    reconcile_overlay(app);
    make_everything_fine();
    reconcile_overlay(app);
    // The missing window is reported once; the second reconcile logs only its new status.
    EXPECT_THAT(messages(),
                ElementsAre("[overlay] Overlay: hidden (no active connection lease, game not running, game window "
                            "geometry unavailable, game not focused and map not open)",
                            "[overlay] voice-overlay window does not exist - show/hide are no-ops",
                            "[windows] declared window 'voice-overlay' does not exist",
                            "[windows] declared window 'layout-editor' does not exist", "[overlay] Overlay: visible"));
}

TEST_F(OverlayRuleTest, TrayStatusLineFollowsTheStatus) {
    auto& app = make_app();
    ASSERT_TRUE(build_tray(app, true, std::nullopt).ok());
    make_everything_fine();
    // Reconciled from another thread; flush lets the tray change handed to the loop land before
    // the check.
    std::thread([&] { reconcile_overlay(app); }).join();
    app.flush();
    EXPECT_EQ(app.tray()->menu.items[1].text, "Overlay: visible");
}

// Game reports, lease events and map toggles from three threads while the tray switch flips on the loop: the
// overlay's visibility and the tray's status line end as the final state asks, every time.
TEST_F(OverlayRuleTest, ConcurrentWritersEndWithOverlayAndTrayMatchingTheFinalState) {
    for (int round = 0; round < 30; ++round) {
        install();
        auto& app = make_app();
        ASSERT_TRUE(build_tray(app, true, std::nullopt).ok());
        std::thread game([&] {
            for (int i = 0; i < 200; ++i) {
                // Focus is lost on every third report and the width alternates between 800 and
                // 801, so the game state keeps changing.
                GameReport report{true, i % 3 != 0, GameClientRect{i, i, 800u + i % 2, 600}};
                handle_game_state(app, report);
            }
            // Each writer ends on a state that allows showing; the map ends open or closed, which
            // does not matter while the game is focused.
            handle_game_state(app, GameReport{true, true, GameClientRect{10, 20, 800, 600}});
        });
        std::thread lease([&] {
            for (int i = 0; i < 200; ++i)
                handle_connection_state(app, i % 2 ? shell::Json{{"valid", false}}
                                                   : shell::Json{{"valid", true}, {"leaseDurationMs", 30000}});
            handle_connection_state(app, shell::Json{{"valid", true}, {"leaseDurationMs", 30000}});
        });
        std::thread map([&] {
            for (int i = 0; i < 200; ++i) set_map_open(app, i % 2 == 0);
            set_map_open(app, round % 2 == 0);
        });
        for (int i = 0; i < 5; ++i) app.click_tray(kTrayToggle);  // odd count: ends switched off...
        app.click_tray(kTrayToggle);                             // ...and on again
        game.join();
        lease.join();
        map.join();
        app.flush();
        EXPECT_TRUE(app.window("voice-overlay")->visible) << round;
        EXPECT_EQ(app.tray()->menu.items[1].text, "Overlay: visible") << round;
        // The last game report placed the overlay over its rectangle: x 10, height 600.
        EXPECT_EQ(app.window("voice-overlay")->x, 10);
        EXPECT_EQ(app.window("voice-overlay")->height, 600);

        // And the other way: the last word hides it.
        handle_connection_state(app, shell::Json{{"valid", false}});
        app.flush();
        EXPECT_FALSE(app.window("voice-overlay")->visible);
        EXPECT_EQ(app.tray()->menu.items[1].text, "Overlay: hidden (no active connection lease)");
    }
}

}  // namespace
}  // namespace lib
