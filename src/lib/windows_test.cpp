#include <gmock/gmock.h>

#include "lib/debug_log.h"
#include "lib/game_state_listener.h"
#include "lib/launch_flags.h"
#include "lib/map_windows.h"
#include "lib/test_support.h"
#include "lib/window_events.h"

namespace lib {
namespace {

using ::testing::ElementsAre;
using shell::memory::WindowOp;
using testing::ShellTest;
using Json = shell::Json;

TEST(LaunchFlags, OnlyExactElementsCount) {
    struct Case {
        std::vector<std::string> args;
        bool debug, autostart;
    };
    // A flag counts only when an element equals it exactly, case included, at any position, the
    // program name too; an empty list gives false for both.
    std::vector<Case> cases = {
        {{"/bin/m"}, false, false},
        {{"/bin/m", "--debug", "--autostart"}, true, true},
        {{"/bin/m", "--autostart", "x", "--debug"}, true, true},
        {{"/bin/m", "--DEBUG", "--debug=1", "-debug", "debug", "--debug "}, false, false},
        {{"/bin/m", "--Autostart", "--autostart=yes", "-autostart"}, false, false},
        {{"--debug"}, true, false},  // the program name counts like any element
        {{}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_debug_flag(c.args), c.debug);
        EXPECT_EQ(has_autostart_flag(c.args), c.autostart);
    }
}

class WindowsTest : public ShellTest {
protected:
    // With the program's window-event handler, as the program registers it.
    shell::memory::MemoryApp& make_app(context::AppContext ctx = testing::four_windows(), shell::AppSpec spec = {}) {
        // Added to the spec before the app is made, so close, focus, show and hide events reach
        // the program's handler.
        spec.window_event_handlers.push_back(handle_window_event);
        return ShellTest::make_app(std::move(ctx), std::move(spec));
    }
    void game(bool running, bool focused, std::optional<GameClientRect> rect = GameClientRect{100, 50, 1280, 720}) {
        handle_game_state(*app, GameReport{running, focused, running ? rect : std::nullopt});
    }
    std::vector<bool> map_events() {
        std::vector<bool> out;
        for (const auto& e : app->page_events_named("map://state")) out.push_back(e.payload.at("open").get<bool>());
        return out;
    }
};

TEST_F(WindowsTest, MapCommandRefusals) {
    make_app();
    struct Case {
        std::function<void()> arrange;
        std::string error;
    };
    // The cases run in order on one app, so each inherits the state before it. The first has no
    // game report yet. The fourth makes the game focused with Show failing. The fifth clears that
    // failure and fails SetFocus while the game is still focused.
    std::vector<Case> cases = {
        {[&] {}, "MAP_OPEN_REFUSED_GAME_NOT_FOCUSED"},
        {[&] { game(true, false); }, "MAP_OPEN_REFUSED_GAME_NOT_FOCUSED"},
        {[&] { game(false, false); }, "MAP_OPEN_REFUSED_GAME_NOT_FOCUSED"},
        {[&] { app->fail("map-window", WindowOp::Show, "show failed"); game(true, true); }, "show failed"},
        {[&] {
             app->clear_failures();
             app->fail("map-window", WindowOp::SetFocus, "focus failed");
         },
         "focus failed"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto result = open_map_window(*app);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
    // No refused open sends a map event.
    EXPECT_TRUE(map_events().empty());
    // An app with only two windows: opening answers not-found errors, while closing or hiding an
    // absent window succeeds.
    make_app(testing::four_windows({"main", "voice-overlay"}));
    game(true, true);
    EXPECT_EQ(open_map_window(*app).error(), "map-window not found");
    EXPECT_EQ(open_layout_editor_window(*app).error(), "layout-editor window not found");
    EXPECT_TRUE(close_layout_editor_window(*app).ok());
    EXPECT_TRUE(hide_map_window(*app).ok());
}

TEST_F(WindowsTest, OpenMapRemembersFocusRaisesTheOverlayAndRestoreHandsFocusBackOnce) {
    make_app();
    handle_game_state(*app, GameReport{true, true, GameClientRect{100, 50, 1280, 720}});
    {
        auto& state = process_state();
        std::lock_guard lock(state.overlay_mutex);
        // A lease expiring 30 seconds after the hand-moved clock's current time is put in the
        // overlay state before the map opens.
        state.overlay.lease_expires_at = clock->monotonic_now() + std::chrono::seconds(30);
    }
    // The foreground window at the moment of opening is the one restore_game_focus activates
    // later.
    foreground->set_current(0x4400007);  // the game window
    ASSERT_TRUE(open_map_window(*app).ok());
    app->flush();
    auto map = app->window("map-window");
    EXPECT_TRUE(map->visible && map->focused);
    EXPECT_THAT(map_events(), ElementsAre(true));
    std::vector<std::string> topmost;
    for (const auto& op : app->operations())
        if (op.window == "voice-overlay" && op.op == "set_always_on_top") topmost.push_back(op.detail);
    // Opening the map sets the overlay's always-on-top to false, then back to true.
    EXPECT_THAT(topmost, ElementsAre("false", "true"));
    // A second open shows and focuses the window again but sends no second event.
    ASSERT_TRUE(open_map_window(*app).ok());  // again: shown and focused again, no second event
    EXPECT_THAT(map_events(), ElementsAre(true));

    EXPECT_TRUE(restore_game_focus().ok());
    EXPECT_TRUE(restore_game_focus().ok());
    // Two restores give one activation: focus is handed back only once.
    EXPECT_THAT(foreground->activations(), ElementsAre(0x4400007u));

    ASSERT_TRUE(hide_map_window(*app).ok());
    ASSERT_TRUE(hide_map_window(*app).ok());
    // Hiding twice gives one closing event.
    EXPECT_THAT(map_events(), ElementsAre(true, false));
}

TEST_F(WindowsTest, RestoringAVanishedWindowIsSkipped) {
    make_app();
    game(true, true);
    foreground->set_current(77);
    ASSERT_TRUE(open_map_window(*app).ok());
    // The remembered window has gone, so restoring succeeds without activating anything.
    foreground->remove(77);
    EXPECT_TRUE(restore_game_focus().ok());
    EXPECT_TRUE(foreground->activations().empty());
}

TEST_F(WindowsTest, GameReportsPlaceTheOverlayAndAGoneGameClosesTheMap) {
    make_app();
    // The debug log is on so the "game window" lines reach the captured diagnostics.
    ASSERT_TRUE(init_debug_log(*app, true));
    game(true, true, GameClientRect{-10, 20, 1920, 1080});
    app->flush();
    auto overlay = app->window("voice-overlay");
    EXPECT_EQ(overlay->x, -10);
    EXPECT_EQ(overlay->y, 20);
    EXPECT_EQ(overlay->width, 1920);
    ASSERT_TRUE(open_map_window(*app).ok());
    // A rectangle of zero width is logged as unusable and leaves the overlay where it was.
    handle_game_state(*app, GameReport{true, true, GameClientRect{0, 0, 0, 600}});
    game(false, false);
    app->flush();
    EXPECT_FALSE(app->window("map-window")->visible);
    EXPECT_THAT(map_events(), ElementsAre(true, false));
    std::vector<std::string> game_lines;
    for (const auto& m : messages())
        if (m.rfind("game window", 0) == 0) game_lines.push_back(m);
    EXPECT_THAT(game_lines, ElementsAre("game window found", "game window rect 1920x1080",
                                        "game window rect 0x600 (unusable)", "game window not found",
                                        "game window rect 0x0 (unusable)"));
    EXPECT_EQ(app->window("voice-overlay")->width, 1920);  // unusable rectangles move nothing
}

TEST_F(WindowsTest, GameReportsNeverWaitForTheEventLoopAndAGoneGameStillClosesTheMap) {
    make_app();
    auto asked_visibility = [&] {
        int asked = 0;
        for (const auto& op : app->operations())
            if (op.op == "is_visible" && op.window == "map-window") ++asked;
        return asked;
    };
    auto map_hides = [&] {
        int hides = 0;
        for (const auto& op : app->operations())
            if (op.op == "hide" && op.window == "map-window") ++hides;
        return hides;
    };
    // Five reports with no game and no map hide nothing.
    for (int pass = 0; pass < 5; ++pass) game(false, false);  // at rest: no game, no map
    app->flush();
    EXPECT_EQ(map_hides(), 0);

    game(true, true);
    ASSERT_TRUE(open_map_window(*app).ok());
    for (int pass = 0; pass < 5; ++pass) game(true, true);
    app->flush();
    EXPECT_TRUE(app->window("map-window")->visible);
    // The first report of a gone game hides the map; the five after it do not, so the count stays
    // at 1.
    game(false, false);  // the game ends with the map shown: it closes
    for (int pass = 0; pass < 5; ++pass) game(false, false);
    app->flush();
    EXPECT_FALSE(app->window("map-window")->visible);
    EXPECT_EQ(map_hides(), 1);
    EXPECT_THAT(map_events(), ElementsAre(true, false));

    // Shown even though focusing it failed: still closed when the game ends.
    game(true, true);
    app->fail("map-window", WindowOp::SetFocus, "focus failed");
    EXPECT_FALSE(open_map_window(*app).ok());
    // The show queued by the failed open runs here.
    app->flush();  // called off the loop here, the window shows (and says so) when the loop gets to it
    game(false, false);
    app->flush();
    EXPECT_FALSE(app->window("map-window")->visible);
    // Across the whole test the map's visibility is never queried: closing on the game's end does
    // not ask the shell.
    EXPECT_EQ(asked_visibility(), 0);
}

// The map window may be shown and hidden by other paths than the program's commands (its page may show itself):
// the game's end hides it whichever way it was shown, and hides nothing that is already hidden.
TEST_F(WindowsTest, AGoneGameHidesTheMapWindowHoweverItWasShown) {
    make_app();
    auto map_hides = [&] {
        int hides = 0;
        for (const auto& op : app->operations())
            if (op.op == "hide" && op.window == "map-window") ++hides;
        return hides;
    };
    game(true, true);
    // Shown without open_map_window; the Shown event alone tells the program the map is visible.
    ASSERT_TRUE(app->show("map-window").ok());  // as a page's own "plugin:window|show" does
    game(true, true);
    app->flush();
    EXPECT_TRUE(app->window("map-window")->visible);
    game(false, false);
    app->flush();
    EXPECT_FALSE(app->window("map-window")->visible);
    EXPECT_EQ(map_hides(), 1);

    // Opened by the program, then hidden by its page: the game's end has nothing to hide.
    game(true, true);
    ASSERT_TRUE(open_map_window(*app).ok());
    ASSERT_TRUE(app->hide("map-window").ok());
    app->flush();
    game(false, false);
    game(false, false);
    app->flush();
    // The count of 2 includes the page's own hide, so the game's end added none.
    EXPECT_EQ(map_hides(), 2);
}

TEST_F(WindowsTest, OnlyTheWatchersOwnReportsAreHeard) {
    make_app();
    // The parser accepts only objects holding "running"; a string payload gives no report.
    listen_game_state(*app, [](const Json& payload) -> std::optional<GameReport> {
        if (!payload.is_object() || !payload.contains("running")) return std::nullopt;
        return GameReport{payload["running"].get<bool>(), payload["focused"].get<bool>(), GameClientRect{1, 2, 3, 4}};
    });
    // Sent by a page, the report is not heard; the same payload emitted by the app is.
    app->page_emit("main", "game://state", Json{{"running", true}, {"focused", true}, {"rect", nullptr}});
    app->flush();
    EXPECT_FALSE(copy_overlay_state().game_running);
    app->emit("game://state", "not a game state");
    app->emit("game://state", Json{{"running", true}, {"focused", true}, {"rect", nullptr}});
    EXPECT_TRUE(copy_overlay_state().game_running);
}

TEST_F(WindowsTest, WindowEvents) {
    make_app();
    game(true, true);
    ASSERT_TRUE(app->show("main").ok());
    // Each close request returns true because the handler prevents it, and each sends one mute
    // event.
    EXPECT_TRUE(app->window_event("main", shell::WindowEventKind::CloseRequested));
    EXPECT_TRUE(app->window_event("main", shell::WindowEventKind::CloseRequested));
    EXPECT_FALSE(app->window("main")->visible);
    auto mutes = app->page_events_named("ptt://force-mute");
    ASSERT_EQ(mutes.size(), 2u);
    EXPECT_TRUE(mutes[0].payload.is_null());

    ASSERT_TRUE(open_map_window(*app).ok());
    app->window_event("map-window", shell::WindowEventKind::FocusLost);
    // The map is already hidden, so the second FocusLost closes nothing.
    app->window_event("map-window", shell::WindowEventKind::FocusLost);  // already hidden: nothing
    EXPECT_THAT(map_events(), ElementsAre(true, false));
    ASSERT_TRUE(open_map_window(*app).ok());
    EXPECT_TRUE(app->window_event("map-window", shell::WindowEventKind::CloseRequested));
    EXPECT_THAT(map_events(), ElementsAre(true, false, true, false));
    // After its close request the map window still exists.
    EXPECT_TRUE(app->has_window("map-window"));

    // The handler leaves the layout editor alone, so its close is not prevented and the window is
    // gone afterwards.
    EXPECT_FALSE(app->window_event("layout-editor", shell::WindowEventKind::CloseRequested));
    EXPECT_EQ(open_layout_editor_window(*app).error(), "layout-editor window not found");
}

TEST_F(WindowsTest, SecondInstanceBringsMainForward) {
    make_app();
    on_second_instance(*app, {"/bin/m", "--debug"}, "/tmp");
    app->flush();
    EXPECT_TRUE(app->window("main")->visible);
    EXPECT_TRUE(app->window("main")->focused);
    // The second launch's --debug argument does not turn on the debug log.
    EXPECT_EQ(process_state().debug_log.load(), nullptr);  // its arguments change nothing
}

TEST_F(WindowsTest, AutostartBodies) {
    auto entry = std::make_shared<os::AutostartEntry>(
        "zov.erivediziziva.vired", "Morrin Halvane Voice", std::vector<std::string>{"--autostart"},
        [this](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home.string();
            return std::nullopt;
        },
        [] { return common::Result<std::filesystem::path>(std::filesystem::path("/opt/m/companion")); });
    ASSERT_TRUE(entry->prepare().ok());
    shell::AppSpec spec;
    // Registered under the os::AutostartEntry type, which is the type the app-based bodies look
    // for.
    spec.managed_state[std::type_index(typeid(os::AutostartEntry))] = entry;
    make_app(testing::four_windows(), std::move(spec));
    EXPECT_EQ(autostart_get(*app).value(), Json(false));
    // Disabling before any entry file exists passes the system error through.
    EXPECT_EQ(autostart_set(*app, false).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(autostart_set(*app, true).value(), Json(nullptr));
    EXPECT_EQ(autostart_get(*app).value(), Json(true));
    // Enabling writes a desktop entry named by the identifier under HOME's .config/autostart.
    EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/zov.erivediziziva.vired.desktop"));
    make_app();
    // A new app without the managed entry answers the not-available error.
    EXPECT_EQ(autostart_get(*app).error(), "start at login is not available");
}

}  // namespace
}  // namespace lib
