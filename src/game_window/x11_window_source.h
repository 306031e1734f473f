#pragma once
// The window source of this desktop: top-level windows from the window manager's client list (_NET_CLIENT_LIST,
// or the root window's children without one), the foreground from _NET_ACTIVE_WINDOW (the input focus without
// one), owners from WM_TRANSIENT_FOR, the owning process from the X-Resource extension (_NET_WM_PID without it),
// its executable from /proc, client areas in root coordinates. One connection of its own, opened on first use and
// opened again after it was lost. X errors come back as values on this connection: a window that vanishes in the
// middle of a pass only fails its own questions.
//
// What a pass reads is kept up to date from the X server's own change notifications (property changes on the
// root and on each listed window, their maps and unmaps): a window is asked again only after it changed. The
// game's client area is kept the same way, from the moves, resizes and re-parentings of the game window and of
// each of its parents up to the root (the window manager's frame): a pass where nothing changed asks the X server
// nothing. A window (or a chain of parents) that brings more
// than kNoisyWindowChanges notifications in one pass is no longer followed but read afresh at every pass, and a
// pass takes at most kMaxEventsPerPass notifications (past that, every window is read afresh): a window retitling
// itself without pause costs one read per pass, never a spin. The image name of a process that made a listed
// window (as the server knows it) is read once, since such a process lives as long as its windows.
#include <cstddef>
#include <memory>

#include "game_window/game_window.h"

namespace game_window {

inline constexpr std::size_t kMaxEventsPerPass = 1024;
inline constexpr unsigned kNoisyWindowChanges = 64;

// What the last pass cost, for tests and benchmarks.
struct PassWork {
    std::size_t events_read = 0;   // change notifications taken from the connection
    std::size_t windows_read = 0;  // windows whose state was asked again
    std::size_t round_trips = 0;   // waits for the X server's answers
};

class X11WindowSource final : public WindowSource {
public:
    X11WindowSource();
    ~X11WindowSource() override;

    std::uint32_t own_process_id() override;
    WindowId foreground_window() override;
    std::vector<WindowId> top_level_windows() override;
    bool is_visible(WindowId window) override;
    bool is_minimised(WindowId window) override;
    std::uint32_t process_id(WindowId window) override;
    WindowId owner(WindowId window) override;
    std::string title(WindowId window) override;
    std::optional<std::string> executable_path(std::uint32_t process_id) override;
    std::optional<ClientCorners> client_corners(WindowId window) override;

    // Counts since the last call of foreground_window, where a pass begins.
    PassWork last_pass_work() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint32_t own_pid_;
};

// Makes invalid UTF-8 valid: each byte that does not start a well-formed sequence becomes U+FFFD.
std::string sanitise_utf8(std::string_view text);
// ISO 8859-1 bytes (WM_NAME of type STRING) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

}  // namespace game_window
