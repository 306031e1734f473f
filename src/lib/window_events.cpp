#include "lib/window_events.h"

#include "lib/map_windows.h"
#include "lib/shell_state.h"

namespace lib {

void handle_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event) {
    if (label == "main" && event.kind() == shell::WindowEventKind::CloseRequested) {
        // The close is prevented, so "main" still exists and can be shown again from the tray or a
        // second launch.
        event.prevent_close();
        (void)app.hide("main");
        app.emit("ptt://force-mute", nullptr);
        return;
    }
    if (label != "map-window") return;
    // Whoever shows or hides the map window (the program, or its page itself), the game's end finds it out here.
    if (event.kind() == shell::WindowEventKind::Shown) {
        process_state().map_window_shown = true;
    } else if (event.kind() == shell::WindowEventKind::Hidden) {
        process_state().map_window_shown = false;
    } else if (event.kind() == shell::WindowEventKind::CloseRequested) {
        // Closing the map window only hides it, so it can be opened again.
        event.prevent_close();
        close_map_window(app);
    } else if (event.kind() == shell::WindowEventKind::FocusLost) {
        auto visible = app.is_visible("map-window");
        // A failed visibility query counts as not visible, and nothing is closed.
        if (!visible.ok() || !*visible) return;
        close_map_window(app);
    }
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
    if (!app.has_window("main")) return;
    (void)app.show("main");
    (void)app.set_focus("main");
}

common::Result<shell::Json> autostart_get(const os::AutostartEntry& entry) {
    auto enabled = entry.is_enabled();
    // The entry's error is passed on unchanged.
    if (!enabled) return common::error(enabled.error());
    return shell::Json(*enabled);
}

common::Result<shell::Json> autostart_set(const os::AutostartEntry& entry, bool enabled) {
    auto status = enabled ? entry.enable() : entry.disable();
    if (!status) return common::error(status.error());
    return shell::Json(nullptr);
}

namespace {

const os::AutostartEntry* managed_entry(shell::App& app) {
    try {
        return &app.state<os::AutostartEntry>();
    } catch (const std::exception&) {
        return nullptr;  // not registered, or registered under another type
    }
}

}  // namespace

common::Result<shell::Json> autostart_get(shell::App& app) {
    auto* entry = managed_entry(app);
    // Both a missing registration and one under another type give this same message.
    if (!entry) return common::error("start at login is not available");
    return autostart_get(*entry);
}

common::Result<shell::Json> autostart_set(shell::App& app, bool enabled) {
    auto* entry = managed_entry(app);
    if (!entry) return common::error("start at login is not available");
    return autostart_set(*entry, enabled);
}

}  // namespace lib
