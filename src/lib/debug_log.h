#pragma once
// The debug log: with "--debug", what drives the overlay is written as timestamped lines to standard error and
// appended to "debug.log" in the log folder. Without it every event is dropped after one check.
//
// Line: "<YYYY-MM-DD hh:mm:ss> UTC <message>\n". Whenever the file is opened (each start with "--debug", and each
// fresh file after a rotation) the header "<timestamp> morrin-halvane-companion debug log: <path>\n" goes first.
//
// The file is capped: a line that would take it past kDebugLogMaxFileBytes first moves it to "debug.log.1"
// (replacing the one before) and starts a fresh "debug.log", so the log keeps at most about twice the cap on disk
// however chatty the events are. Standard error gets every line regardless.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lib {

enum class DebugEventKind : std::uint8_t {
    OverlayVisibility = 0,      // reasons            "overlay visible" / "overlay hidden (<reasons>)"
    LeaseArrived = 1,           // seconds            "connection lease arrived, <n>s remaining"
    LeaseRenewed = 2,           // seconds            "connection lease renewed, <n>s remaining"
    LeaseExpired = 3,           //                    "connection lease expired"
    GameWindowFound = 4,        //                    "game window found"
    GameWindowNotFound = 5,     //                    "game window not found"
    GameWindowRect = 6,         // width, height      "game window rect <w>x<h>"
    GameWindowRectUnusable = 7, // width, height      "game window rect <w>x<h> (unusable)"
    TrayToggleFlipped = 8,      // enabled            "tray toggle flipped: overlay enabled|disabled"
    LeasePoll = 9,              // outcome name       "lease poll: <name>"
    DeclaredWindow = 10,        // label, present     "declared window <label>: present|missing"
    VoiceOverlayMissing = 11,   //                    "voice_overlay window does not exist: show and hide are no_ops"
};

struct DebugEvent {
    DebugEventKind kind;
    std::vector<std::string> reasons;  // OverlayVisibility
    std::uint64_t seconds = 0;         // LeaseArrived, LeaseRenewed
    std::uint32_t width = 0, height = 0;
    bool flag = false;                 // TrayToggleFlipped: enabled; DeclaredWindow: present
    std::string text;                  // LeasePoll: outcome; DeclaredWindow: label

    static DebugEvent overlay_visibility(std::vector<std::string> reasons);
    static DebugEvent lease_arrived(std::uint64_t seconds);
    static DebugEvent lease_renewed(std::uint64_t seconds);
    static DebugEvent lease_expired();
    static DebugEvent game_window_found();
    static DebugEvent game_window_not_found();
    static DebugEvent game_window_rect(std::uint32_t width, std::uint32_t height);
    static DebugEvent game_window_rect_unusable(std::uint32_t width, std::uint32_t height);
    static DebugEvent tray_toggle_flipped(bool enabled);
    static DebugEvent lease_poll(std::string outcome);
    static DebugEvent declared_window(std::string label, bool present);
    static DebugEvent voice_overlay_missing();
};

std::string debug_event_message(const DebugEvent& event);

// "YYYY-MM-DD hh:mm:ss UTC" (proleptic Gregorian; times before 1970 count whole seconds towards zero).
std::string format_utc_timestamp(std::chrono::system_clock::time_point time);

inline constexpr const char* kDebugLogFileName = "debug.log";
inline constexpr const char* kDebugLogRotatedSuffix = ".1";
inline constexpr std::uint64_t kDebugLogMaxFileBytes = 4ull << 20;

// The sink held by the process once set: whether the log is on, and the open file when there is one. `path` is
// the open file's name (needed to rotate it); without one, or with a cap of 0, the file is never rotated.
class DebugLogSink {
public:
    DebugLogSink(bool enabled, int fd, std::filesystem::path path = {},
                 std::uint64_t max_file_bytes = kDebugLogMaxFileBytes)
        : enabled_(enabled), fd_(fd), path_(std::move(path)), max_file_bytes_(max_file_bytes) {}
    ~DebugLogSink();
    DebugLogSink(const DebugLogSink&) = delete;
    DebugLogSink& operator=(const DebugLogSink&) = delete;
    bool enabled() const { return enabled_; }
    bool has_file();
    void write_file_line(const std::string& line);  // under the file's mutex, the innermost lock of the shell

private:
    void rotate();  // with the file's mutex held

    bool enabled_;
    int fd_;
    std::filesystem::path path_;
    std::uint64_t max_file_bytes_;
    std::mutex file_mutex_;
};

// Sets the process's sink (once; a later call keeps the first). Answers the log file's path whenever the log is on
// and the log folder is known, also when the file could not be created or opened. Tests give a small cap.
std::optional<std::filesystem::path> init_debug_log(const shell::App& app, bool debug,
                                                    std::uint64_t max_file_bytes = kDebugLogMaxFileBytes);

// Callable from any thread; never fails towards the caller.
void write_debug_event(DebugEvent event);

}  // namespace lib
