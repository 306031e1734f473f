/*
 * Checks each event kind's message, including zero and maximum numbers, and checks the timestamp
 * formatter across leap days, century years and times before 1970. Through the ShellTest fixture,
 * with its settable clock and home folder, it then exercises the sink. No output appears without
 * debug, and events before initialization are dropped. Runs append to the same file, rotation
 * keeps exactly two files of whole lines, and a missing or unwritable folder still leaves standard
 * error working.
 */
#include "lib/debug_log.h"

#include <gmock/gmock.h>

#include "lib/test_support.h"

namespace lib {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using testing::ShellTest;
namespace fs = std::filesystem;

// Each case pairs a factory call with its exact text and kind, covering empty and two-element
// reasons, zero seconds and the largest 32-bit width.
TEST(DebugLog, EveryKindHasItsFixedMessage) {
    struct Case {
        DebugEvent event;
        std::string message;
        DebugEventKind kind;
    };
    std::vector<Case> cases = {
        {DebugEvent::overlay_visibility({}), "overlay visible", DebugEventKind::OverlayVisibility},
        {DebugEvent::overlay_visibility({"no active connection lease", "game not running"}),
         "overlay hidden (no active connection lease, game not running)", DebugEventKind::OverlayVisibility},
        {DebugEvent::lease_arrived(30), "connection lease arrived, 30s remaining", DebugEventKind::LeaseArrived},
        {DebugEvent::lease_arrived(0), "connection lease arrived, 0s remaining", DebugEventKind::LeaseArrived},
        {DebugEvent::lease_renewed(5), "connection lease renewed, 5s remaining", DebugEventKind::LeaseRenewed},
        {DebugEvent::lease_expired(), "connection lease expired", DebugEventKind::LeaseExpired},
        {DebugEvent::game_window_found(), "game window found", DebugEventKind::GameWindowFound},
        {DebugEvent::game_window_not_found(), "game window not found", DebugEventKind::GameWindowNotFound},
        {DebugEvent::game_window_rect(1920, 1080), "game window rect 1920x1080", DebugEventKind::GameWindowRect},
        {DebugEvent::game_window_rect_unusable(0, 600), "game window rect 0x600 (unusable)",
         DebugEventKind::GameWindowRectUnusable},
        {DebugEvent::game_window_rect_unusable(4294967295u, 0), "game window rect 4294967295x0 (unusable)",
         DebugEventKind::GameWindowRectUnusable},
        {DebugEvent::tray_toggle_flipped(false), "tray toggle flipped: overlay disabled",
         DebugEventKind::TrayToggleFlipped},
        {DebugEvent::tray_toggle_flipped(true), "tray toggle flipped: overlay enabled",
         DebugEventKind::TrayToggleFlipped},
        {DebugEvent::lease_poll("http_5xx"), "lease poll: http_5xx", DebugEventKind::LeasePoll},
        {DebugEvent::declared_window("map-window", false), "declared window map-window: missing",
         DebugEventKind::DeclaredWindow},
        {DebugEvent::declared_window("main", true), "declared window main: present", DebugEventKind::DeclaredWindow},
        {DebugEvent::voice_overlay_missing(), "voice_overlay window does not exist: show and hide are no_ops",
         DebugEventKind::VoiceOverlayMissing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_event_message(c.event), c.message);
        EXPECT_EQ(c.event.kind, c.kind);
    }
    // Pins the numeric value of the last enumerator so the kind numbering cannot shift unnoticed.
    EXPECT_EQ(static_cast<int>(DebugEventKind::VoiceOverlayMissing), 11);
}

TEST(DebugLog, UtcTimestampsAcrossLeapDaysCenturiesAndBefore1970) {
    struct Case {
        std::int64_t seconds;
        std::int64_t extra_ms;
        std::string text;
    };
    // The cases straddle month ends in leap and non-leap century years, the epoch, and negative
    // seconds far before 1970.
    std::vector<Case> cases = {
        {0, 0, "1970-01-01 00:00:00 UTC"},
        {951868799, 0, "2000-02-29 23:59:59 UTC"},
        {951868800, 0, "2000-03-01 00:00:00 UTC"},
        {-1, 0, "1969-12-31 23:59:59 UTC"},
        {0, -500, "1970-01-01 00:00:00 UTC"},   // half a second before: truncated towards zero
        {-1, -999, "1969-12-31 23:59:59 UTC"},
        {1767603787, 0, "2026-01-05 09:03:07 UTC"},
        {4107542399, 0, "2100-02-28 23:59:59 UTC"},  // 2100 is no leap year
        {4107542400, 0, "2100-03-01 00:00:00 UTC"},
        {1709251199, 0, "2024-02-29 23:59:59 UTC"},
        {-2208988800, 0, "1900-01-01 00:00:00 UTC"},
        {-8515238400, 0, "1700-03-01 00:00:00 UTC"},   // the day after 1700-02-28: 1700 is no leap year
        {-2077704000, 0, "1904-02-29 12:00:00 UTC"},
        {7289654399, 0, "2200-12-31 23:59:59 UTC"},
    };
    for (const auto& c : cases) {
        // Adds milliseconds so the truncation towards zero is tested. -1 s - 999 ms is -1.999 s,
        // which becomes -1 whole second and prints 23:59:59.
        system_clock::time_point at{duration_cast<system_clock::duration>(seconds(c.seconds) + milliseconds(c.extra_ms))};
        EXPECT_EQ(format_utc_timestamp(at), c.text) << c.seconds;
    }
}

class DebugLogTest : public ShellTest {};

TEST_F(DebugLogTest, WithoutDebugNothingIsWrittenAnywhere) {
    auto& app = make_app();
    EXPECT_EQ(init_debug_log(app, false), std::nullopt);
    write_debug_event(DebugEvent::game_window_found());
    EXPECT_TRUE(stderr_lines().empty());
    // Initializing with debug off creates no folder under the home folder.
    EXPECT_FALSE(fs::exists(home / ".local"));
}

TEST_F(DebugLogTest, EventsBeforeTheSinkIsSetAreDropped) {
    // No init call here, so the process sink pointer is still empty and the event is dropped.
    write_debug_event(DebugEvent::game_window_found());
    EXPECT_TRUE(stderr_lines().empty());
}

TEST_F(DebugLogTest, HeaderThenRecordsInFileAndOnStandardErrorAndTwoRunsAppend) {
    auto& app = make_app();
    clock->set_system(system_clock::time_point(seconds(1767603787)));
    auto path = init_debug_log(app, true);
    auto expected = home / ".local/state/zov.erivediziziva.vired/logs/debug.log";
    ASSERT_EQ(path, expected);
    write_debug_event(DebugEvent::lease_expired());
    EXPECT_THAT(stderr_lines(), ElementsAre("2026-01-05 09:03:07 UTC connection lease expired\n"));
    // The sink is set once: a second init keeps the first.
    EXPECT_EQ(init_debug_log(app, false), std::nullopt);
    write_debug_event(DebugEvent::game_window_found());

    install();  // the next start of the program
    ASSERT_EQ(init_debug_log(app, true), expected);
    write_debug_event(DebugEvent::tray_toggle_flipped(false));
    std::string header = "2026-01-05 09:03:07 UTC morrin-halvane-companion debug log: " + expected.string() + "\n";
    // The second start appends its own header after the first run's lines rather than truncating
    // the file.
    EXPECT_EQ(read_file(expected), header + "2026-01-05 09:03:07 UTC connection lease expired\n" +
                                       "2026-01-05 09:03:07 UTC game window found\n" + header +
                                       "2026-01-05 09:03:07 UTC tray toggle flipped: overlay disabled\n");
}

TEST_F(DebugLogTest, TheFileRotatesToOneOlderFileAtItsCapAndStandardErrorGetsEveryLine) {
    auto& app = make_app();
    clock->set_system(system_clock::time_point(seconds(1767603787)));
    const auto expected = home / ".local/state/zov.erivediziziva.vired/logs/debug.log";
    const std::string header = "2026-01-05 09:03:07 UTC morrin-halvane-companion debug log: " + expected.string() + "\n";
    const std::string line = "2026-01-05 09:03:07 UTC game window found\n";  // 42 bytes
    // Room for the header and four lines per file.
    const std::uint64_t cap = header.size() + 4 * line.size();
    auto path = init_debug_log(app, true, cap);
    ASSERT_EQ(path, expected);
    constexpr int kLines = 40;
    for (int i = 0; i < kLines; ++i) write_debug_event(DebugEvent::game_window_found());

    // Rotation never affects standard error, which receives all 40 lines.
    EXPECT_EQ(stderr_lines().size(), static_cast<std::size_t>(kLines));
    fs::path rotated = *path;
    rotated += ".1";
    ASSERT_TRUE(fs::exists(rotated));
    // Each file, the fresh one after a rotation too, starts with the header and then holds whole lines only.
    for (const auto& file : {*path, rotated}) {
        SCOPED_TRACE(file.string());
        EXPECT_LE(fs::file_size(file), cap);
        const std::string text = read_file(file);
        ASSERT_EQ(text.substr(0, header.size()), header);
        const std::string lines = text.substr(header.size());
        ASSERT_FALSE(lines.empty());
        // Whole lines only: the body length must be a multiple of the 42-byte line.
        EXPECT_EQ(lines.size() % line.size(), 0u) << "only whole lines";
        EXPECT_EQ(lines.find("debug log:"), std::string::npos) << "one header per file";
    }
    // Nothing else appears beside the two files.
    std::size_t files = 0;
    // Rotation replaces the older file each time, so the folder holds only the current file and
    // the one rotated file.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path->parent_path())) ++files;
    EXPECT_EQ(files, 2u);
}

TEST_F(DebugLogTest, NoLogFolderMeansStandardErrorOnlyAndNoPath) {
    auto& app = make_app();
    // With neither variable set the log folder is unknown, so init answers no path, yet the event
    // still appears in the diagnostic output.
    install({{"PATH", "/bin"}});  // neither HOME nor XDG_STATE_HOME
    EXPECT_EQ(init_debug_log(app, true), std::nullopt);
    write_debug_event(DebugEvent::game_window_found());
    EXPECT_EQ(messages(), std::vector<std::string>{"game window found"});
}

TEST_F(DebugLogTest, UnwritableFolderStillAnswersThePathAndWritesStandardError) {
    auto& app = make_app();
    // A regular file where the state folder should be makes create_directories fail. The
    // descriptor stays -1, while the computed path is still answered.
    std::ofstream(home / "blocked") << "a file where the folder should be";
    install({{"XDG_STATE_HOME", (home / "blocked").string()}});
    auto path = init_debug_log(app, true);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home / "blocked/zov.erivediziziva.vired/logs/debug.log");
    write_debug_event(DebugEvent::game_window_found());
    EXPECT_EQ(messages(), std::vector<std::string>{"game window found"});
}

}  // namespace
}  // namespace lib
