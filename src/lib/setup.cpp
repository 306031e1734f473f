/*
 * Runs the one-time setup sequence in the order set out in the header, calling each injected
 * service only when it is set. Later steps depend on earlier ones: the tray is built after the
 * overlay preference is stored, and the game-state listeners are registered before the watcher
 * starts, so its first report is heard. A tray failure returns at once, so steps 8 to 10 never
 * run.
 */
#include "lib/setup.h"

#include "lib/debug_log.h"
#include "lib/game_state_listener.h"
#include "lib/lease.h"
#include "lib/map_windows.h"
#include "lib/tray.h"

namespace lib {

void log_declared_windows(shell::App& app) {
    for (const char* label : kDeclaredWindows) {
        // A window that exists but cannot answer is_visible also counts as missing.
        bool present = app.has_window(label) && app.is_visible(label).ok();
        if (!present) write_diagnostic(std::string("[windows] declared window '") + label + "' does not exist\n");
        write_debug_event(DebugEvent::declared_window(label, present));
    }
}

// The result is discarded, so a failure leaves the window as it was and setup goes on.
void make_overlay_non_activating(shell::App& app, const std::string& label) { (void)app.make_tool_window(label); }

shell::Status app_setup(shell::App& app, const LaunchFlags& flags, const SetupServices& services) {
    if (services.process_pending_update_marker) services.process_pending_update_marker(app);  // 1

    auto debug_log_path = init_debug_log(app, flags.debug);  // 2

    log_declared_windows(app);  // 3

    if (!flags.autostart && app.has_window("main")) (void)app.show("main");  // 4

    if (services.start_mouse_observer) services.start_mouse_observer(app);  // 5
    if (services.start_keyboard_observer) services.start_keyboard_observer(app);

    // Stored under overlay_mutex before the tray is built, so the overlay rule and the tray start
    // from the same value.
    bool overlay_enabled = load_overlay_preferences(app);  // 6
    {
        auto& state = process_state();
        std::lock_guard lock(state.overlay_mutex);
        state.overlay.overlay_enabled = overlay_enabled;
    }

    if (auto tray = build_tray(app, overlay_enabled, debug_log_path); !tray) return tray;  // 7

    if (app.has_window("voice-overlay")) {  // 8
        (void)app.set_ignore_cursor_events("voice-overlay", true);
        make_overlay_non_activating(app, "voice-overlay");
    }

    listen_game_state(app, services.parse_game_state);  // 9
    listen_open_layout_editor(app);
    listen_connection_state(app);
    listen_lease_poll(app);

    if (services.start_game_state_poll) services.start_game_state_poll(app);  // 10
    return {};
}

shell::SetupHandler make_setup_handler(LaunchFlags flags, SetupServices services) {
    return [flags, services = std::move(services)](shell::App& app) { return app_setup(app, flags, services); };
}

}  // namespace lib
