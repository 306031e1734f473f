/*
 * Checks the window test, the focus walk, the rectangle rule, the payload writer and reader, and
 * the watcher's timing, all against MemoryWindowSource and ManualClock instead of a real display
 * or real time. Most tests start from desktop(), whose game process 4242 has an executable name
 * holding the searched text in mixed case, and change one thing per table row. Each row therefore
 * shows the single condition that flips the result. Watcher tests let the thread reach its sleep
 * after a pass before reading what it emitted, then stop it.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "game_window/game_window.h"
#include "game_window/x11_window_source.h"
#include "input_observer/event_recorder.h"

namespace game_window {
namespace {

using namespace std::chrono_literals;
using Window = MemoryWindowSource::Window;

constexpr std::uint32_t kGamePid = 4242;
// These corners give a usable 800 by 600 area at (100, 50).
constexpr ClientCorners kCorners{100, 50, 900, 650};

// The default window passes every test when run in desktop().
Window game_window(WindowId id = 10) { return Window{id, true, false, kGamePid, 0, "TheMorrin", kCorners}; }

// Process 7 has a path without the searched text, for windows that must never match.
MemoryWindowSource desktop(std::vector<Window> windows) {
    MemoryWindowSource source;
    source.own_pid = 1;
    source.windows = std::move(windows);
    source.executables[kGamePid] = "/opt/game/Vizizoderazozer-Win64-Shipping";
    source.executables[7] = "/usr/bin/other";
    return source;
}

TEST(GameWindowSearch, FilterTable) {
    struct Case {
        const char* what;
        std::function<void(Window&, MemoryWindowSource&)> change;
        bool running;
    };
    const std::vector<Case> cases = {
        {"the game window", [](Window&, MemoryWindowSource&) {}, true},
        {"hidden", [](Window& w, MemoryWindowSource&) { w.visible = false; }, false},
        {"minimised", [](Window& w, MemoryWindowSource&) { w.minimised = true; }, false},
        {"unknown process", [](Window& w, MemoryWindowSource&) { w.process_id = 0; }, false},
        {"this process", [](Window& w, MemoryWindowSource& s) { s.own_pid = kGamePid; }, false},
        {"process cannot be read", [](Window&, MemoryWindowSource& s) { s.executables.erase(kGamePid); }, false},
        {"other executable", [](Window& w, MemoryWindowSource&) { w.process_id = 7; }, false},
        {"path in upper case", [](Window&, MemoryWindowSource& s) { s.executables[kGamePid] = "/OPT/VIZIZODERAZOZER.EXE"; }, true},
        {"text before and after in the name", [](Window&, MemoryWindowSource& s) { s.executables[kGamePid] = "/x/aVizizoderazozerB"; }, true},
        {"Windows path", [](Window&, MemoryWindowSource& s) { s.executables[kGamePid] = "C:\\Games\\vizizoderazozer.exe"; }, true},
        {"only the folder has the text", [](Window&, MemoryWindowSource& s) { s.executables[kGamePid] = "/vizizoderazozer/client"; }, false},
        {"a name without folder", [](Window&, MemoryWindowSource& s) { s.executables[kGamePid] = "vizizoderazozer"; }, true},
        {"owned", [](Window& w, MemoryWindowSource&) { w.owner = 99; }, false},
        {"title with blanks around", [](Window& w, MemoryWindowSource&) { w.title = " \tTheMorrin\n"; }, true},
        {"title with Unicode blanks", [](Window& w, MemoryWindowSource&) { w.title = "\u3000TheMorrin\u00A0"; }, true},
        {"title in another letter case", [](Window& w, MemoryWindowSource&) { w.title = "themorrin"; }, false},
        {"title with more text", [](Window& w, MemoryWindowSource&) { w.title = "TheMorrin 2"; }, false},
        {"no title", [](Window& w, MemoryWindowSource&) { w.title = ""; }, false},
        {"title not valid text", [](Window& w, MemoryWindowSource&) { w.title = "The\xEF\xBF\xBDMorrin"; }, false},
    };
    for (const auto& c : cases) {
        Window window = game_window();
        // The change may edit the source, such as own_pid or executables, as well as the window,
        // so the window list is filled only after the change.
        MemoryWindowSource source = desktop({});
        c.change(window, source);
        source.windows = {window};
        const GameState state = read_game_state(source);
        EXPECT_EQ(state.running, c.running) << c.what;
        // A refused window must leave no focus and no rectangle behind, only the default state.
        if (!c.running) {
            EXPECT_EQ(state, GameState{}) << c.what;
        }
    }
}

// A bad area never hides the game: the window is still found and only rect is none. For the
// negative row, -1000 - (-1920) = 920 and 500 - (-8) = 508. For height, INT32_MAX - (-2) is above
// INT32_MAX.
TEST(GameWindowSearch, UnusableRectangles) {
    struct Case {
        const char* what;
        std::optional<ClientCorners> corners;
        std::optional<GameClientRect> rect;
    };
    const std::vector<Case> cases = {
        {"usable", kCorners, GameClientRect{100, 50, 800, 600}},
        {"negative position", ClientCorners{-1920, -8, -1000, 500}, GameClientRect{-1920, -8, 920, 508}},
        {"0 by 0", ClientCorners{100, 50, 100, 50}, std::nullopt},
        {"no height", ClientCorners{0, 0, 800, 0}, std::nullopt},
        {"inverted", ClientCorners{10, 10, 5, 20}, std::nullopt},
        {"cannot be read", std::nullopt, std::nullopt},
        {"width overflows", ClientCorners{INT32_MIN, 0, INT32_MAX, 10}, std::nullopt},
        {"height overflows", ClientCorners{0, -2, 10, INT32_MAX}, std::nullopt},
    };
    for (const auto& c : cases) {
        Window window = game_window();
        window.corners = c.corners;
        MemoryWindowSource source = desktop({window});
        const GameState state = read_game_state(source);
        EXPECT_TRUE(state.running) << c.what;
        EXPECT_EQ(state.rect, c.rect) << c.what;
    }
}

// Windows 10 and 20 both match and 30 fails on its title, so 20 wins with its 0 by 0 area, giving
// no rect. Foreground 10 has no owner, so it is not focused. Once the order is reversed, 10 wins
// with its own 800 by 600 area and is the foreground window.
TEST(GameWindowSearch, LastMatchWinsWithItsOwnRectangle) {
    Window first = game_window(10);
    Window second = game_window(20);
    second.corners = ClientCorners{0, 0, 0, 0};
    Window not_game = game_window(30);
    not_game.title = "Launcher";
    MemoryWindowSource source = desktop({first, second, not_game});
    source.foreground = 10;
    GameState state = read_game_state(source);
    EXPECT_TRUE(state.running);
    EXPECT_FALSE(state.focused) << "the earlier match is not the game window any more";
    EXPECT_EQ(state.rect, std::nullopt) << "a later unusable match removes the earlier rectangle";

    source.windows = {second, first};
    state = read_game_state(source);
    EXPECT_TRUE(state.focused);
    EXPECT_EQ(state.rect, (GameClientRect{100, 50, 800, 600}));
}

// Foreground 12 walks 12 to 11 to 10 and is focused. Foreground 14 walks to 13, whose owner is 0,
// so it is not focused. Foreground 15 circles between 15 and 16 until the 65 comparisons run out.
// Window 999 is unknown, so its owner reads as 0.
TEST(GameWindowSearch, FocusThroughOwners) {
    Window game = game_window(10);
    Window dialog{11, true, false, kGamePid, 10, "Settings", std::nullopt};
    Window nested{12, true, false, kGamePid, 11, "Confirm", std::nullopt};
    Window other{13, true, false, 7, 0, "Browser", std::nullopt};
    Window owned_by_other{14, true, false, 7, 13, "Save as", std::nullopt};
    Window loop_a{15, false, false, 7, 16, "", std::nullopt};
    Window loop_b{16, false, false, 7, 15, "", std::nullopt};
    struct Case {
        const char* what;
        WindowId foreground;
        bool focused;
    };
    const std::vector<Case> cases = {
        {"the game window", 10, true},        {"its dialog", 11, true},
        {"a dialog of its dialog", 12, true}, {"another window", 13, false},
        {"owned by another window", 14, false}, {"no foreground window", 0, false},
        {"a loop of owners ends the walk", 15, false}, {"a window that does not exist", 999, false},
    };
    for (const auto& c : cases) {
        MemoryWindowSource source = desktop({game, dialog, nested, other, owned_by_other, loop_a, loop_b});
        source.foreground = c.foreground;
        EXPECT_EQ(read_game_state(source).focused, c.focused) << c.what;
    }
    // The dialog is owned, so it cannot match even though its process is the game's. With no game
    // found, focus is false whatever the foreground window is.
    MemoryWindowSource no_game = desktop({dialog, other});
    no_game.foreground = 11;
    EXPECT_EQ(read_game_state(no_game), GameState{});
}

// The writer puts out any uint32 width, including 4294967295, although the watcher itself never
// emits one above INT32_MAX.
TEST(GameState, WriterIsCompactAndOrdered) {
    EXPECT_EQ(write_game_state(GameState{}), R"({"running":false,"focused":false,"rect":null})");
    EXPECT_EQ(write_game_state(GameState{true, true, GameClientRect{-5, 7, 4294967295u, 600}}),
              R"({"running":true,"focused":true,"rect":{"x":-5,"y":7,"width":4294967295,"height":600}})");
}

// The emit callback runs on the watcher thread, so the list it fills is guarded by the mutex on
// both sides.
TEST(GameWindowWatcher, EmitsTheOrderedPayloadThatPagesReceive) {
    std::mutex mutex;
    std::vector<std::string> sent;
    auto source = std::make_shared<MemoryWindowSource>(desktop({game_window()}));
    source->foreground = 10;
    auto clock = std::make_shared<input_observer::ManualClock>();
    GameWindowWatcher watcher(
        [&](const std::string&, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex);
            sent.push_back(payload.dump());
        },
        source, clock);
    watcher.start();
    // Returns once the watcher sleeps after its first pass, so at least one payload has been sent
    // by then.
    clock->wait_for_sleepers(1);
    watcher.stop();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(sent.empty());
    // The source is unchanged, so a fresh pass written with the same writer must equal the dumped
    // payload exactly.
    EXPECT_EQ(sent[0], write_game_state(read_game_state(*source)));
    EXPECT_TRUE(sent[0].starts_with(R"({"running":true,"focused":true,"rect":{"x":)")) << sent[0];
}

// The fourth row shows that a repeated key inside a skipped unknown member is accepted. Only
// repeated keys the reader itself reads are refused.
TEST(GameState, ReaderAcceptedForms) {
    const GameClientRect rect{1, -2, 3, 4};
    struct Case {
        const char* text;
        GameState state;
    };
    const std::vector<Case> cases = {
        {R"({"running":true,"focused":false,"rect":{"x":1,"y":-2,"width":3,"height":4}})", {true, false, rect}},
        {R"({"focused": true, "running": false})", {false, true, std::nullopt}},
        {R"({"running":true,"focused":true,"rect":null})", {true, true, std::nullopt}},
        {R"({"rect":[1,-2,3,4],"extra":{"a":1,"a":2},"running":true,"focused":true})", {true, true, rect}},
        {R"({"running":true,"focused":true,"rect":{"height":4,"width":3,"y":-2,"x":1,"z":[]}})", {true, true, rect}},
        {R"([true,false,null])", {true, false, std::nullopt}},
        {R"([true,false,[1,-2,3,4]])", {true, false, rect}},
        {" \t\r\n[false,false,null] \n", {false, false, std::nullopt}},
        {R"({"running":false,"focused":false,"rect":{"x":-2147483648,"y":2147483647,"width":0,"height":4294967295}})",
         {false, false, GameClientRect{INT32_MIN, INT32_MAX, 0, UINT32_MAX}}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_game_state(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.state) << c.text;
        // The same value as the watcher emits it (ordered), read without a copy.
        auto ordered = game_state_from_json(nlohmann::ordered_json::parse(c.text));
        ASSERT_TRUE(ordered.ok()) << c.text << ": " << ordered.error();
        EXPECT_EQ(*ordered, c.state) << c.text;
    }
}

// An empty expected text is found at position 0, so any error passes the check.
TEST(GameState, ReaderRefusedForms) {
    struct Case {
        const char* text;
        const char* expected;  // a part of the error text, or "" for any error
    };
    const std::vector<Case> cases = {
        {R"({"running":true,"running":false,"focused":true})", "duplicate"},
        {R"({"running":true,"focused":true,"rect":{"x":1,"x":1,"y":2,"width":3,"height":4}})", "duplicate"},
        {R"([true,false])", "struct GameState with 3 elements"},
        {R"([])", "struct GameState with 3 elements"},
        {R"([true,false,null,1])", ""},
        {R"([true,false,null,])", ""},
        {R"(1)", "struct GameState"},
        {R"("x")", "struct GameState"},
        {R"(true)", "struct GameState"},
        {R"(null)", "struct GameState"},
        {R"({"running":true})", "focused"},
        {R"({"focused":true})", "running"},
        {R"({"running":1,"focused":true})", ""},
        {R"({"running":true,"focused":true,"rect":[1,2,3]})", "struct GameClientRect with 4 elements"},
        {R"({"running":true,"focused":true,"rect":[1,2,3,4,5]})", "struct GameClientRect with 4 elements"},
        {R"({"running":true,"focused":true,"rect":"1,2,3,4"})", "struct GameClientRect"},
        {R"({"running":true,"focused":true,"rect":7})", "struct GameClientRect"},
        {R"({"running":true,"focused":true,"rect":{"x":1,"y":2,"width":3}})", "height"},
        {R"({"running":true,"focused":true,"rect":{"x":1,"y":2,"width":1.0,"height":4}})", ""},
        {R"({"running":true,"focused":true,"rect":{"x":1e2,"y":2,"width":1,"height":4}})", ""},
        {R"({"running":true,"focused":true,"rect":{"x":2147483648,"y":2,"width":1,"height":4}})", "out of range"},
        {R"({"running":true,"focused":true,"rect":{"x":0,"y":-2147483649,"width":1,"height":4}})", "out of range"},
        {R"({"running":true,"focused":true,"rect":{"x":0,"y":0,"width":-1,"height":4}})", "out of range"},
        {R"({"running":true,"focused":true,"rect":{"x":0,"y":0,"width":1,"height":4294967296}})", "out of range"},
        {R"({"running":true,"focused":true,"rect":{"x":0,"y":0,"width":1,"height":99999999999999999999999}})", ""},
        {R"({"running":true,"focused":true} x)", ""},
        {R"({"running":true,"focused":true} /* c */)", ""},
        {"", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_game_state(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error().find(c.expected), std::string::npos) << c.text << " -> " << parsed.error();
        // A value of the wrong shape is refused in its ordered form too (a repeated key cannot be seen there).
        const auto ordered = nlohmann::ordered_json::parse(c.text, nullptr, /*allow_exceptions=*/false);
        // Texts that do not parse as JSON have no value to read. Duplicate rows are skipped
        // because the parsed value no longer shows the repeat.
        if (ordered.is_discarded() || std::string_view(c.expected) == "duplicate") continue;
        auto read = game_state_from_json(ordered);
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_NE(read.error().find(c.expected), std::string::npos) << c.text << " -> " << read.error();
    }
}

// The watcher here uses the default 400 ms period. At 399 ms there is still one report, and the 1
// ms more reaches 400, which brings the second pass.
TEST(GameWindowWatcher, FirstPassAtOnceThenEveryPeriod) {
    input_observer::EventRecorder recorder;
    auto source = std::make_shared<MemoryWindowSource>(desktop({}));
    auto clock = std::make_shared<input_observer::ManualClock>();
    GameWindowWatcher watcher(recorder.emit(), source, clock);
    watcher.start();
    clock->wait_for_sleepers(1);
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].event, "game://state");
    EXPECT_EQ(game_state_from_json(recorder.events()[0].payload).value(), GameState{});

    clock->advance(399ms);
    EXPECT_EQ(recorder.events().size(), 1u);
    clock->advance(1ms);
    EXPECT_EQ(recorder.events().size(), 2u) << "a report every period, changed or not";
    watcher.stop();
}

// Each byte that cannot start or continue a valid sequence becomes one U+FFFD, so a three-byte
// surrogate gives three and the two-byte overlong form gives two.
TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(sanitise_utf8("TheMorrin"), "TheMorrin");
    EXPECT_EQ(sanitise_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(sanitise_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(sanitise_utf8("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(sanitise_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    EXPECT_EQ(sanitise_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace game_window
