/*
 * Builds the tray icon's menu and answers its clicks, sharing the overlay state with the overlay
 * rule through process_state(). build_tray creates the menu from tray_menu, routes every click to
 * handle_tray_menu_event, and records the status item's id under tray_status_mutex only once the
 * shell has made the tray. A click on the toggle flips overlay_enabled under overlay_mutex, writes
 * a debug event, saves the value to the preference file when a configuration folder exists,
 * reconciles the overlay and then sets the check mark.
 */
#include "lib/tray.h"

#include "lib/debug_log.h"
#include "lib/overlay_rule.h"
#include "lib/shell_state.h"
#include "overlay_preferences/overlay_preferences.h"

namespace lib {

std::optional<std::filesystem::path> overlay_preferences_path(const shell::App& app) {
    return overlay_preferences::preferences_path(config_folder(app));
}

bool load_overlay_preferences(const shell::App& app) {
    return overlay_preferences::load_overlay_preferences(overlay_preferences_path(app));
}

shell::TrayMenu tray_menu(bool overlay_enabled, const std::optional<std::filesystem::path>& debug_log_path) {
    // The status line is computed once, from a copy of the overlay state at the clock's current
    // monotonic time.
    auto status = overlay_status_text(
        overlay_hidden_reasons(copy_overlay_state(), process_state().services.clock->monotonic_now()));
    shell::TrayMenu menu;
    menu.items.push_back(shell::TrayItem{kTrayShow, "Show", true, false, false, false});
    menu.items.push_back(shell::TrayItem{kTrayStatus, status, false, false, false, false});
    menu.items.push_back(shell::TrayItem{kTrayToggle, "Overlay enabled", true, true, overlay_enabled, false});
    menu.items.push_back(shell::TrayItem{kTrayQuit, "Quit", true, false, false, false});
    // The debug log line is added last and disabled, only when a path is given.
    if (debug_log_path)
        menu.items.push_back(
            shell::TrayItem{kTrayDebugLog, "Debug log: " + debug_log_path->string(), false, false, false, false});
    return menu;
}

shell::Status build_tray(shell::App& app, bool overlay_enabled,
                         const std::optional<std::filesystem::path>& debug_log_path) {
    auto menu = tray_menu(overlay_enabled, debug_log_path);
    // The click handler holds `app` by reference, so the app must outlive the tray.
    auto created = app.create_tray(menu, [&app](const std::string& id) { handle_tray_menu_event(app, id); });
    // On failure the shell's status is returned and no status item is recorded.
    if (!created) return created;
    auto& state = process_state();
    std::lock_guard lock(state.tray_status_mutex);
    state.tray_status_item = kTrayStatus;
    return {};
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
    if (item_id == kTrayShow) {
        if (app.has_window("main")) {
            (void)app.show("main");
            (void)app.set_focus("main");
        }
        return;
    }
    if (item_id == kTrayQuit) {
        app.exit(0);
        return;
    }
    if (item_id != kTrayToggle) return;
    auto& state = process_state();
    // The new value is read under the lock, the debug event is written with no lock held, and the
    // value is then stored under the lock again.
    bool enabled;
    {
        std::lock_guard lock(state.overlay_mutex);
        enabled = !state.overlay.overlay_enabled;
    }
    write_debug_event(DebugEvent::tray_toggle_flipped(enabled));
    {
        std::lock_guard lock(state.overlay_mutex);
        state.overlay.overlay_enabled = enabled;
    }
    // Saved whole; without a configuration folder, or when writing fails, the running program keeps the value.
    if (auto path = overlay_preferences_path(app)) (void)overlay_preferences::save_overlay_preferences(*path, enabled);
    // The overlay is reconciled only after the new value is stored, and the check mark is set
    // last.
    reconcile_overlay(app);
    (void)app.set_tray_item_checked(kTrayToggle, enabled);
}

}  // namespace lib
