#pragma once
// The setup sequence: run once on the event loop when the windows exist (all hidden), in this order:
//   1 pending update   2 debug log   3 report declared windows   4 show "main" unless --autostart
//   5 mouse then keyboard observer   6 overlay preference   7 tray (a failure ends setup with its error)
//   8 overlay click-through and non-activating   9 native listeners   10 game window watcher
#include <functional>
#include <optional>

#include "lib/launch_flags.h"
#include "lib/shell_state.h"
#include "shell/shell.h"

namespace lib {

// The steps that start threads or an installer belong to other modules; the program hands them in here, and tests
// hand in fakes. An empty function is skipped.
struct SetupServices {
    std::function<void(shell::App&)> process_pending_update_marker;  // may end the process (installer started)
    std::function<void(shell::App&)> start_mouse_observer;
    std::function<void(shell::App&)> start_keyboard_observer;
    std::function<void(shell::App&)> start_game_state_poll;
    // Reads a "game://state" payload; none when it is not a game state (the report is then dropped).
    std::function<std::optional<GameReport>(const shell::Json& payload)> parse_game_state;
};

inline constexpr const char* kDeclaredWindows[] = {"main", "voice-overlay", "map-window", "layout-editor"};

shell::Status app_setup(shell::App& app, const LaunchFlags& flags, const SetupServices& services);

// The setup callback for the builder.
shell::SetupHandler make_setup_handler(LaunchFlags flags, SetupServices services);

// For each declared window: present when it exists and answers whether it is visible; a missing one is reported as
// "[windows] declared window '<label>' does not exist". A DeclaredWindow debug event either way.
void log_declared_windows(shell::App& app);

// Makes the window a tool window that a click never activates and that is kept out of the task bar and window
// switcher. Never fails.
void make_overlay_non_activating(shell::App& app, const std::string& label);

}  // namespace lib
