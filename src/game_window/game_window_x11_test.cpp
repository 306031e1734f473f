// The real watcher on the X display given to the test (Xvfb with openbox), with the stand-in game: start, focus,
// move, resize, minimise and quit the game and see the matching "game://state" reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <xcb/xcb.h>

#include "game_window/game_window.h"
#include "game_window/x11_window_source.h"
#include "input_observer/event_recorder.h"

namespace game_window {
namespace {

using namespace std::chrono_literals;

// One stand-in process, with the window ids it printed.
struct Standin {
    pid_t pid = -1;
    std::string window, dialog;

    // `program` and `argument0` stand in for another loader, as Wine starts a Windows program.
    explicit Standin(const std::vector<std::string>& args, const std::string& program = STANDIN_PATH,
                     const std::string& argument0 = STANDIN_PATH) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(argument0.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* lines = fdopen(out[0], "r");
        const bool wants_dialog = std::find(args.begin(), args.end(), "--dialog") != args.end();
        char line[128];
        while ((window.empty() || (wants_dialog && dialog.empty())) && std::fgets(line, sizeof line, lines)) {
            std::istringstream words(line);
            std::string what, id;
            words >> what >> id;
            (what == "window" ? window : dialog) = id;
        }
        std::fclose(lines);
    }
    ~Standin() { quit(); }
    void quit() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

int xdotool(const std::string& args) {
    return std::system(("timeout 10 xdotool " + args + " >/dev/null 2>&1").c_str());
}

// Asks the window manager to activate `window` until it is active: a request sent before the manager has taken
// the new window in is dropped, and "--sync" alone would then wait for ever.
int activate(const std::string& window) {
    int result = -1;
    for (int attempt = 0; attempt < 6 && result != 0; ++attempt) {
        result = std::system(("timeout 5 xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str());
    }
    return result;
}

struct RealWatcher : ::testing::Test {
    input_observer::EventRecorder recorder;
    std::shared_ptr<input_observer::ManualClock> clock = std::make_shared<input_observer::ManualClock>();
    std::shared_ptr<X11WindowSource> source = std::make_shared<X11WindowSource>();
    std::unique_ptr<GameWindowWatcher> watcher;

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "DISPLAY is not set: the real watcher needs an X server";
        watcher = std::make_unique<GameWindowWatcher>(recorder.emit(), source, clock);
        watcher->start();
        clock->wait_for_sleepers(1);
    }
    void TearDown() override {
        if (watcher) watcher->stop();
    }
    GameState latest() {
        auto events = recorder.events();
        EXPECT_FALSE(events.empty());
        EXPECT_EQ(events.back().event, "game://state");
        return game_state_from_json(events.back().payload).value();
    }
    // Passes until a report satisfies `wanted`: the window manager applies changes in its own time.
    GameState wait_for(const std::function<bool(const GameState&)>& wanted) {
        GameState state = latest();
        for (int i = 0; i < 300 && !wanted(state); ++i) {
            std::this_thread::sleep_for(50ms);
            clock->advance(kPassPeriod);
            state = latest();
        }
        return state;
    }
};

TEST_F(RealWatcher, FollowsTheStandinGame) {
    EXPECT_EQ(latest(), GameState{}) << "no game before the stand-in starts";

    Standin game({"--position", "200,150", "--size", "640x480", "--dialog"});
    ASSERT_FALSE(game.window.empty());
    ASSERT_FALSE(game.dialog.empty());

    ASSERT_EQ(activate(game.window), 0);
    GameState state = wait_for([](const GameState& s) { return s.running && s.focused && s.rect; });
    ASSERT_TRUE(state.running);
    EXPECT_TRUE(state.focused);
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->width, 640u);
    EXPECT_EQ(state.rect->height, 480u);
    const GameClientRect before = *state.rect;

    ASSERT_EQ(activate(game.dialog), 0);
    state = wait_for([](const GameState& s) { return s.focused; });
    EXPECT_TRUE(state.focused) << "its dialog in the foreground counts as the game";

    Standin other({"--title", "Notes", "--position", "900,500", "--size", "300x200"});
    ASSERT_EQ(activate(other.window), 0);
    state = wait_for([](const GameState& s) { return !s.focused; });
    EXPECT_TRUE(state.running);
    EXPECT_FALSE(state.focused);

    ASSERT_EQ(xdotool("windowmove --sync " + game.window + " 300 220"), 0);
    state = wait_for([&](const GameState& s) { return s.rect && s.rect->x != before.x; });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->x - before.x, 100);
    EXPECT_EQ(state.rect->y - before.y, 70);

    ASSERT_EQ(xdotool("windowsize --sync " + game.window + " 500 300"), 0);
    state = wait_for([](const GameState& s) { return s.rect && s.rect->width == 500; });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->width, 500u);
    EXPECT_EQ(state.rect->height, 300u);

    ASSERT_EQ(xdotool("windowminimize --sync " + game.window), 0);
    state = wait_for([](const GameState& s) { return !s.running; });
    EXPECT_EQ(state, GameState{}) << "a minimised game is not found";

    ASSERT_EQ(activate(game.window), 0);
    state = wait_for([](const GameState& s) { return s.running && s.focused; });
    EXPECT_TRUE(state.running);
    EXPECT_TRUE(state.focused);

    game.quit();
    state = wait_for([](const GameState& s) { return !s.running; });
    EXPECT_EQ(state, GameState{});
}

TEST_F(RealWatcher, OtherTitlesAndOwnWindowsAreNotTheGame) {
    Standin lookalike({"--title", "themorrin"});
    ASSERT_FALSE(lookalike.window.empty());
    Standin padded({"--title", "  TheMorrin  "});
    ASSERT_FALSE(padded.window.empty());
    GameState state = wait_for([](const GameState& s) { return s.running; });
    EXPECT_TRUE(state.running) << "blanks around the title are trimmed";
    padded.quit();
    state = wait_for([](const GameState& s) { return !s.running; });
    EXPECT_FALSE(state.running) << "a title in another letter case is not the game";
}

// A copy of the stand-in named like Wine's loader: /proc/<pid>/exe then names the loader, as it does for every
// Windows program under Wine, and only argument 0 holds the Windows program's path.
struct WineLoaderCopy {
    std::filesystem::path folder, loader;
    WineLoaderCopy() {
        char name[] = "/tmp/wine-loader-XXXXXX";
        folder = mkdtemp(name);
        loader = folder / "wine64-preloader";
        std::filesystem::copy_file(STANDIN_PATH, loader);
    }
    ~WineLoaderCopy() { std::filesystem::remove_all(folder); }
};

TEST_F(RealWatcher, FindsTheGameUnderWine) {
    WineLoaderCopy wine;
    // Both windows carry the game's title: only the image name tells them apart.
    Standin other_program({"--position", "900,500", "--size", "300x200"}, wine.loader,
                          "C:\\windows\\system32\\notepad.exe");
    ASSERT_FALSE(other_program.window.empty());
    Standin game({"--position", "200,150", "--size", "640x480"}, wine.loader,
                 "Z:\\home\\p\\game\\Vizizoderazozer-Win64-Shipping.exe");
    ASSERT_FALSE(game.window.empty());
    GameState state = wait_for([](const GameState& s) { return s.running && s.rect; });
    EXPECT_TRUE(state.running) << "the Windows image name under Wine's loader is the game's";
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->width, 640u);

    game.quit();
    state = wait_for([](const GameState& s) { return !s.running; });
    EXPECT_FALSE(state.running) << "a Wine process running another program is not the game";
}

// Each period brings exactly one report, whether anything changed or not; a pass where nothing changed reads no
// window again.
TEST_F(RealWatcher, ReportsEveryPeriodWithAndWithoutChanges) {
    Standin game({"--position", "200,150", "--size", "640x480"});
    ASSERT_FALSE(game.window.empty());
    GameState state = wait_for([](const GameState& s) { return s.running && s.rect; });
    ASSERT_TRUE(state.rect);
    clock->advance(kPassPeriod);  // whatever the window manager did meanwhile is read now

    for (int pass = 0; pass < 5; ++pass) {
        const std::size_t before = recorder.events().size();
        clock->advance(kPassPeriod);
        EXPECT_EQ(recorder.wait_for(before + 1).size(), before + 1) << "one report per period, unchanged";
        EXPECT_EQ(latest(), state);
        const PassWork work = source->last_pass_work();
        EXPECT_EQ(work.windows_read, 0u);
        EXPECT_LE(work.round_trips, 1u);
    }

    ASSERT_EQ(xdotool("windowmove --sync " + game.window + " 260 190"), 0);
    const GameState moved = wait_for([&](const GameState& s) { return s.rect && s.rect->x != state.rect->x; });
    ASSERT_TRUE(moved.rect);
    EXPECT_EQ(moved.rect->x - state.rect->x, 60);
    for (int pass = 0; pass < 3; ++pass) {
        const std::size_t before = recorder.events().size();
        clock->advance(kPassPeriod);
        EXPECT_EQ(recorder.wait_for(before + 1).size(), before + 1) << "one report per period after a change";
    }
}

// The game's client area as the X server has it now, asked on a connection of the test's own.
struct ClientArea {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ~ClientArea() { xcb_disconnect(c); }

    std::optional<GameClientRect> of(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        auto* origin = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        std::optional<GameClientRect> rect;
        if (geometry && origin) rect = GameClientRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(origin);
        return rect;
    }
    xcb_window_t parent(xcb_window_t window) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
        std::free(tree);
        return parent;
    }
    // Waits (at most 10 s) until `window`'s parent satisfies `wanted`.
    xcb_window_t wait_for_parent(xcb_window_t window, const std::function<bool(xcb_window_t)>& wanted) {
        xcb_window_t p = parent(window);
        for (int i = 0; i < 200 && !wanted(p); ++i) {
            std::this_thread::sleep_for(50ms);
            p = parent(window);
        }
        return p;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

// The game's client area comes from the X server's notifications: a pass where nothing changed asks the X server
// nothing at all, with the game focused, while the reports still follow the game window as the window manager
// moves and resizes it, as its frame moves, and after the window manager has put it in a new frame.
TEST_F(RealWatcher, FollowsTheClientAreaWithoutAskingWhenNothingChanged) {
    Standin game({"--position", "200,150", "--size", "640x480"});
    ASSERT_FALSE(game.window.empty());
    const auto window = static_cast<xcb_window_t>(std::stoul(game.window, nullptr, 0));
    ClientArea server;

    auto pass = [&] {
        const std::size_t before = recorder.events().size();
        clock->advance(kPassPeriod);
        EXPECT_EQ(recorder.wait_for(before + 1).size(), before + 1);
        return source->last_pass_work();
    };
    // The window manager may still be finishing a change: passes until one asks nothing, then a few more.
    auto expect_quiet_passes = [&](const char* after) {
        bool quiet = false;
        for (int i = 0; i < 40 && !quiet; ++i) {
            quiet = pass().round_trips == 0;
            if (!quiet) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(quiet) << "a pass where nothing changed asks the X server nothing (after " << after << ")";
        const GameState settled = latest();
        for (int i = 0; i < 3; ++i) {
            const PassWork work = pass();
            EXPECT_EQ(work.round_trips, 0u) << after;
            EXPECT_EQ(work.windows_read, 0u) << after;
            EXPECT_EQ(latest(), settled) << after;
        }
        EXPECT_TRUE(settled.running && settled.focused) << after;
        EXPECT_EQ(settled.rect, server.of(window)) << "the report is the client area the X server has (" << after << ")";
    };
    auto reported_as_server_has_it = [&](const GameState& s) { return s.rect && s.rect == server.of(window); };

    ASSERT_EQ(activate(game.window), 0);
    GameState state = wait_for([&](const GameState& s) { return s.running && s.focused && reported_as_server_has_it(s); });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->width, 640u);
    expect_quiet_passes("the start");

    const GameClientRect start = *state.rect;
    ASSERT_EQ(xdotool("windowmove --sync " + game.window + " 320 240"), 0);
    state = wait_for([&](const GameState& s) { return s.rect && s.rect->x != start.x && reported_as_server_has_it(s); });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->x - start.x, 120) << "moved by the window manager";
    EXPECT_EQ(state.rect->y - start.y, 90);
    expect_quiet_passes("a move");

    ASSERT_EQ(xdotool("windowsize --sync " + game.window + " 500 300"), 0);
    state = wait_for([&](const GameState& s) { return s.rect && s.rect->width == 500 && reported_as_server_has_it(s); });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->height, 300u) << "resized by the window manager";
    expect_quiet_passes("a resize");

    // The frame moved by itself, without the window manager telling the game window (as it does when it moves it).
    const xcb_window_t frame = server.parent(window);
    ASSERT_NE(frame, server.root) << "the window manager puts the game in a frame";
    auto move_frame_by = [&](xcb_window_t f, std::int32_t dx, std::int32_t dy) {
        auto* geometry = xcb_get_geometry_reply(server.c, xcb_get_geometry(server.c, f), nullptr);
        ASSERT_NE(geometry, nullptr);
        const std::uint32_t position[] = {static_cast<std::uint32_t>(geometry->x + dx),
                                          static_cast<std::uint32_t>(geometry->y + dy)};
        std::free(geometry);
        xcb_configure_window(server.c, f, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        server.sync();
    };
    const GameClientRect resized = *state.rect;
    move_frame_by(frame, -150, -100);
    state = wait_for([&](const GameState& s) { return s.rect && s.rect->x != resized.x && reported_as_server_has_it(s); });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->x - resized.x, -150) << "a move of the frame alone is followed";
    EXPECT_EQ(state.rect->y - resized.y, -100);
    expect_quiet_passes("a move of the frame");

    // Re-parenting: withdrawn, the window manager hands the window back to the root; mapped again, it makes a new
    // frame for it. The new frame's moves are followed, the old one's are gone with it.
    xcb_unmap_window(server.c, window);
    server.sync();
    ASSERT_EQ(server.wait_for_parent(window, [&](xcb_window_t p) { return p == server.root; }), server.root);
    wait_for([](const GameState& s) { return !s.running; });
    xcb_map_window(server.c, window);
    server.sync();
    const xcb_window_t new_frame =
        server.wait_for_parent(window, [&](xcb_window_t p) { return p != server.root && p != XCB_NONE; });
    ASSERT_NE(new_frame, server.root) << "the window manager takes the window in again";
    ASSERT_EQ(activate(game.window), 0);
    state = wait_for([&](const GameState& s) { return s.running && s.focused && reported_as_server_has_it(s); });
    EXPECT_TRUE(reported_as_server_has_it(state)) << "re-parented into " << new_frame;
    expect_quiet_passes("the re-parenting");

    const GameClientRect reparented = *state.rect;
    move_frame_by(new_frame, 77, 33);
    state = wait_for([&](const GameState& s) { return s.rect && s.rect->x != reparented.x && reported_as_server_has_it(s); });
    ASSERT_TRUE(state.rect);
    EXPECT_EQ(state.rect->x - reparented.x, 77) << "the new frame's moves are followed";
    EXPECT_EQ(state.rect->y - reparented.y, 33);
    expect_quiet_passes("a move of the new frame");
}

// A window that changes its properties without pause (as one retitling itself) is read once per pass, and its flood
// of notifications stops reaching the watcher: the pass's work stays bounded and the reports keep coming. The flood
// changes a property of its own, a few times the watcher's threshold between passes: the window manager hears every
// change too, and a backlog of redrawn titles keeps it busy (and the tests after this one waiting) for many seconds.
TEST_F(RealWatcher, AWindowChangingItselfWithoutPauseDoesNotMakeItSpin) {
    Standin game({"--position", "200,150", "--size", "640x480"});
    Standin noisy({"--title", "Notes", "--position", "900,500", "--size", "300x200"});
    ASSERT_FALSE(noisy.window.empty());
    wait_for([](const GameState& s) { return s.running; });

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto window = static_cast<xcb_window_t>(std::stoul(noisy.window, nullptr, 0));
    const std::string name = "_COMPANION_TEST_NOISE";
    auto atom_reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
    ASSERT_NE(atom_reply, nullptr);
    const xcb_atom_t noise = atom_reply->atom;
    std::free(atom_reply);
    unsigned changes = 0;
    auto change = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++changes) {
            const std::string value = "Notes " + std::to_string(changes);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, noise, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(value.size()), value.data());
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has them all
    };

    std::size_t quiet_passes = 0;
    for (int pass = 0; pass < 40; ++pass) {
        change(4 * kNoisyWindowChanges);
        const std::size_t before = recorder.events().size();
        clock->advance(kPassPeriod);
        ASSERT_EQ(recorder.wait_for(before + 1).size(), before + 1);
        EXPECT_TRUE(latest().running);
        const PassWork work = source->last_pass_work();
        EXPECT_LE(work.events_read, kMaxEventsPerPass);
        if (work.events_read <= kNoisyWindowChanges) ++quiet_passes;
    }
    xcb_disconnect(c);
    EXPECT_GE(quiet_passes, 10u) << "the flood no longer reaches the watcher once the window is read at every pass";
}

}  // namespace
}  // namespace game_window
