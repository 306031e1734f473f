#pragma once
// The game window watcher: every 400 ms one pass over the top-level windows finds the game client's main window
// and publishes "game://state" with whether it runs, whether it (or a window it owns) has the focus, and its
// client area on the screen. Every pass emits, changed or not; the pass itself keeps nothing (a window source may
// keep what it read while the window system tells it of every change).
//
// A window is the game's when, tested in this order (cheap tests first): it is visible; it is not minimised; it
// belongs to a known process other than this one; its executable's file name (under Wine, the Windows program's
// image name: see process_image.h) contains "vizizoderazozer" (any letter case); it has no owner; its title, trimmed of white space, is exactly "TheMorrin". The last window in the
// enumeration that passes wins.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "game_window/game_state.h"
#include "input_observer/clock.h"
#include "input_observer/observer.h"

namespace game_window {

using input_observer::Emit;
using WindowId = std::uint64_t;  // 0: no window

inline constexpr input_observer::Millis kPassPeriod{400};
inline constexpr std::string_view kGameExecutableText = "vizizoderazozer";
inline constexpr std::string_view kGameWindowTitle = "TheMorrin";
// Owner chains longer than this are taken as a loop (a window system may allow one) and end the focus walk.
inline constexpr int kMaxOwnerSteps = 64;

// The client area's corners in screen coordinates: top-left and bottom-right.
struct ClientCorners {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The window system as one pass sees it. A question about a window that has gone answers "no" / none.
class WindowSource {
public:
    virtual ~WindowSource() = default;
    virtual std::uint32_t own_process_id() = 0;
    virtual WindowId foreground_window() = 0;
    // Begins a pass: the top-level windows in enumeration order.
    virtual std::vector<WindowId> top_level_windows() = 0;
    virtual bool is_visible(WindowId window) = 0;
    virtual bool is_minimised(WindowId window) = 0;
    virtual std::uint32_t process_id(WindowId window) = 0;  // 0: unknown
    virtual WindowId owner(WindowId window) = 0;              // 0: none
    virtual std::string title(WindowId window) = 0;           // UTF-8; "" when it has none or cannot be read
    virtual std::optional<std::string> executable_path(std::uint32_t process_id) = 0;
    virtual std::optional<ClientCorners> client_corners(WindowId window) = 0;
};

// What one pass hands to the test of each window and the test fills in.
struct GameWindowSearch {
    std::optional<WindowId> found_window;
    std::optional<GameClientRect> client_rect;
    std::uint32_t own_process_id = 0;
};

// The parts of the test, for tables of cases.
bool executable_name_matches(std::string_view path);
bool title_matches(std::string_view title);
std::optional<GameClientRect> usable_client_rect(const ClientCorners& corners);
bool is_focused(WindowSource& source, WindowId foreground, std::optional<WindowId> found);
// Tests one window and records it in `search` when it matches.
void test_game_window(WindowSource& source, WindowId window, GameWindowSearch& search);
// One whole pass.
GameState read_game_state(WindowSource& source);

// The watcher thread: a pass as soon as it starts, then one every period. The program's watcher runs for the life
// of the process; tests stop theirs.
class GameWindowWatcher {
public:
    GameWindowWatcher(Emit emit, std::shared_ptr<WindowSource> source, std::shared_ptr<input_observer::Sleeper> sleeper,
                      input_observer::Millis period = kPassPeriod);
    ~GameWindowWatcher();
    void start();  // only the first call starts the thread
    void stop();

private:
    void run();

    Emit emit_;
    std::shared_ptr<WindowSource> source_;
    std::shared_ptr<input_observer::Sleeper> sleeper_;
    input_observer::Millis period_;
    std::thread thread_;
    bool started_ = false;
};

// The program's watcher on the X11 window source and real time. Returns at once. Like its callers expect, each call
// starts a watcher: setup calls it once.
void start_game_window_watcher(Emit emit);

// A window system in memory for tests: windows in enumeration order, executables by process id.
class MemoryWindowSource final : public WindowSource {
public:
    struct Window {
        WindowId id = 0;
        bool visible = true;
        bool minimised = false;
        std::uint32_t process_id = 0;
        WindowId owner = 0;
        std::string title;
        std::optional<ClientCorners> corners;
    };

    std::uint32_t own_pid = 1;
    WindowId foreground = 0;
    std::vector<Window> windows;
    std::unordered_map<std::uint32_t, std::string> executables;

    std::uint32_t own_process_id() override { return own_pid; }
    WindowId foreground_window() override { return foreground; }
    std::vector<WindowId> top_level_windows() override;
    bool is_visible(WindowId window) override;
    bool is_minimised(WindowId window) override;
    std::uint32_t process_id(WindowId window) override;
    WindowId owner(WindowId window) override;
    std::string title(WindowId window) override;
    std::optional<std::string> executable_path(std::uint32_t process_id) override;
    std::optional<ClientCorners> client_corners(WindowId window) override;

private:
    const Window* find(WindowId id) const;
};

}  // namespace game_window
