/*
 * Drives app_setup against the in-memory shell and checks the order of its steps through recording
 * fakes. Each fake appends a token to `timeline`, plus markers for what was already in place when
 * it ran. The tests cover a debug launch, an autostart launch with a missing window, a tray
 * failure that ends the builder's run with 101, and the overlay preference's load, toggle and save
 * together with the tray's Show and Quit items.
 */
#include "lib/setup.h"

#include <gmock/gmock.h>

#include "lib/debug_log.h"
#include "lib/test_support.h"
#include "lib/tray.h"
#include "overlay_preferences/overlay_preferences.h"

namespace lib {
namespace {

using ::testing::ElementsAre;
using testing::ShellTest;
using Json = shell::Json;

class SetupTest : public ShellTest {
protected:
    // Fakes that write the step into the timeline, with what was already in place when they ran.
    SetupServices recording_services() {
        SetupServices services;
        services.process_pending_update_marker = [this](shell::App& app) {
            // No "+log" is expected: the pending update runs before the debug log is initialised,
            // even with --debug.
            timeline.push_back(std::string("pending") + (process_state().debug_log.load() ? "+log" : ""));
        };
        services.start_mouse_observer = [this](shell::App& a) {
            auto& app = static_cast<shell::memory::MemoryApp&>(a);
            // "+main" shows that step 4 had already shown the main window.
            timeline.push_back(std::string("mouse") + (app.window("main")->visible ? "+main" : ""));
        };
        services.start_keyboard_observer = [this](shell::App& a) {
            auto& app = static_cast<shell::memory::MemoryApp&>(a);
            // Expected without "+tray", because the tray is built after the observers.
            timeline.push_back(std::string("keyboard") + (app.tray() ? "+tray" : ""));
        };
        services.start_game_state_poll = [this](shell::App& a) {
            auto* app = static_cast<shell::memory::MemoryApp*>(&a);
            // The watcher's first report must reach the listener, and the tray and overlay must be ready.
            a.emit("game://state", Json{{"running", true}});
            // The three markers prove that the tray (step 7), the tool window (step 8) and the
            // listener (step 9) were all in place before the watcher started.
            timeline.push_back(std::string("poll") + (app->tray() ? "+tray" : "") +
                               (app->window("voice-overlay")->tool_window ? "+tool" : "") +
                               (copy_overlay_state().game_running ? "+listener" : ""));
        };
        services.parse_game_state = [](const Json& payload) -> std::optional<GameReport> {
            if (!payload.is_object()) return std::nullopt;
            // Only objects count as game state, and a missing "running" field reads as false.
            return GameReport{payload.value("running", false), false, std::nullopt};
        };
        return services;
    }
    std::vector<std::string> timeline;
};

TEST_F(SetupTest, StepsRunInOrder) {
    make_app();
    shell::Status status;
    // app_setup runs on the event loop, as the builder would run it. LaunchFlags{debug, autostart}
    // here means --debug without --autostart.
    app->run_on_loop([&] { status = app_setup(*app, LaunchFlags{true, false}, recording_services()); });
    ASSERT_TRUE(status.ok());
    EXPECT_THAT(timeline, ElementsAre("pending", "mouse+main", "keyboard", "poll+tray+tool+listener"));
    auto overlay = app->window("voice-overlay");
    EXPECT_TRUE(overlay->ignore_cursor_events);
    EXPECT_FALSE(overlay->visible);
    auto menu = app->tray()->menu;
    std::vector<std::string> texts;
    for (const auto& item : menu.items) texts.push_back(item.id + "=" + item.text + (item.enabled ? "" : " (off)"));
    auto log = home / ".local/state/zov.erivediziziva.vired/logs/debug.log";
    EXPECT_THAT(texts, ElementsAre("show=Show",
                                   "overlay_status=Overlay: hidden (no active connection lease, game window geometry "
                                   "unavailable, game not focused and map not open) (off)",
                                   "toggle_overlay=Overlay enabled", "quit=Quit",
                                   "debug_log_path=Debug log: " + log.string() + " (off)"));
    // Item 2 is the overlay toggle: it is checkable, and it is checked because the overlay is
    // enabled by default.
    EXPECT_TRUE(menu.items[2].checkable && menu.items[2].checked);
    auto lines = messages();
    ASSERT_GE(lines.size(), 4u);
    // Only the first four lines are checked: one debug event per declared window, in
    // kDeclaredWindows order.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                ElementsAre("declared window main: present", "declared window voice-overlay: present",
                            "declared window map-window: present", "declared window layout-editor: present"));
}

TEST_F(SetupTest, AutostartKeepsMainHiddenAndMissingWindowsAreReported) {
    // Only three windows are declared to the in-memory app, so layout-editor is missing.
    make_app(testing::four_windows({"main", "voice-overlay", "map-window"}));
    shell::Status status;
    app->run_on_loop([&] { status = app_setup(*app, LaunchFlags{false, true}, recording_services()); });
    ASSERT_TRUE(status.ok());
    // With --autostart the main window stays hidden, so the mouse token has no "+main".
    EXPECT_EQ(timeline[1], "mouse");
    EXPECT_FALSE(app->window("main")->visible);
    EXPECT_THAT(messages(), ::testing::Contains("[windows] declared window 'layout-editor' does not exist"));
    EXPECT_EQ(app->tray()->menu.items.size(), 4u);  // no debug line without --debug
}

TEST_F(SetupTest, ATrayFailureEndsTheStartWith101AndLaterStepsDoNotRun) {
    shell::Builder builder;
    builder.setup(make_setup_handler(LaunchFlags{}, recording_services()));
    shell::memory::MemoryBackend backend;
    // The tray fails as soon as the app exists: the backend is run on a thread and the failure set before setup.
    struct FailTray : shell::Plugin {
        std::string name() const override { return "fail-tray"; }
        // Plug-ins initialise before setup runs, so the tray is already set to fail when step 7
        // asks for it.
        shell::Status initialize(shell::App& app) override {
            static_cast<shell::memory::MemoryApp&>(app).fail_tray("no tray icon can be created");
            return {};
        }
    };
    builder.plugin(std::make_unique<FailTray>());
    ::testing::internal::CaptureStderr();
    auto result = builder.run(backend, testing::four_windows());
    auto err = ::testing::internal::GetCapturedStderr();
    // The builder's run itself succeeds; the setup error becomes exit code 101 and the line on
    // standard error.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, 101);
    EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: no tray icon can be created\n");
    EXPECT_THAT(timeline, ElementsAre("pending", "mouse+main", "keyboard"));  // no watcher
}

TEST_F(SetupTest, PreferenceIsLoadedToggledSavedAndQuitEndsWithZero) {
    auto prefs = home / ".config/zov.erivediziziva.vired/overlay-preferences.json";
    ASSERT_TRUE(overlay_preferences::save_overlay_preferences(prefs, false).ok());
    make_app();
    shell::Status status;
    app->run_on_loop([&] { status = app_setup(*app, LaunchFlags{true, false}, recording_services()); });
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(copy_overlay_state().overlay_enabled);
    EXPECT_FALSE(app->tray()->menu.items[2].checked);
    // Three clicks starting from false give true, false, true. The middle click logs "overlay
    // disabled", and the last value is the one saved.
    app->click_tray(kTrayToggle);
    app->click_tray(kTrayToggle);
    app->click_tray(kTrayToggle);
    // Lets queued work finish before the state and the file are read.
    app->flush();
    EXPECT_TRUE(copy_overlay_state().overlay_enabled);
    EXPECT_TRUE(app->tray()->menu.items[2].checked);
    EXPECT_EQ(read_file(prefs), R"({"overlay_enabled":true})");
    EXPECT_THAT(messages(), ::testing::Contains("tray toggle flipped: overlay disabled"));
    // Hidden first so that Show has to bring the window back and focus it.
    ASSERT_TRUE(app->hide("main").ok());
    app->click_tray(kTrayShow);
    EXPECT_TRUE(app->window("main")->visible && app->window("main")->focused);
    app->click_tray(kTrayQuit);
    // Quit ends the loop with exit code 0.
    EXPECT_EQ(app->wait_for_exit(std::chrono::seconds(1)), 0);
}

}  // namespace
}  // namespace lib
