/*
 * Shows, hides and focuses the map and layout-editor windows through the shell. It keeps the map's
 * open flag in the overlay state, so the overlay can stay up while the map has focus. It also
 * saves the foreground window when the map opens, so restore_game_focus can activate it later.
 * Shell failures come back as error text, except in the close paths, where hide failures are
 * dropped.
 */
#include "lib/map_windows.h"

#include "lib/overlay_rule.h"
#include "lib/shell_state.h"

namespace lib {

namespace {

constexpr const char* kMap = "map-window";
constexpr const char* kEditor = "layout-editor";
constexpr const char* kOverlay = "voice-overlay";

}  // namespace

void close_map_window_if_shown(shell::App& app) {
    // exchange clears the shown record and reports whether it was set, so the hide is sent once
    // per showing, and only when the window exists.
    if (process_state().map_window_shown.exchange(false) && app.has_window(kMap)) (void)app.hide(kMap);
}

void close_map_window(shell::App& app) {
    (void)app.hide(kMap);
    // The map is recorded as closed even when the hide failed.
    set_map_open(app, false);
}

void set_map_open(shell::App& app, bool open) {
    auto& state = process_state();
    {
        std::lock_guard lock(state.overlay_mutex);
        // An unchanged value returns early, so a repeat call neither emits nor reconciles.
        if (state.overlay.map_open == open) return;
        state.overlay.map_open = open;
    }
    // Both the emit and the reconcile run after the lock is released, since reconcile_overlay
    // takes overlay_mutex itself.
    app.emit("map://state", shell::Json{{"open", open}});
    reconcile_overlay(app);
}

common::Result<shell::Json> open_map_window(shell::App& app) {
    auto& state = process_state();
    {
        std::lock_guard lock(state.overlay_mutex);
        // Refused unless the stored report says the game is both running and focused.
        if (!state.overlay.game_running || !state.overlay.game_focused) return common::error(kMapRefused);
    }
    if (!app.has_window(kMap)) return common::error("map-window not found");
    // Saved before the map takes the focus, so the saved window is the one in front now.
    remember_foreground_window();
    if (auto shown = app.show(kMap); !shown) return common::error(shown.error());
    if (auto focused = app.set_focus(kMap); !focused) return common::error(focused.error());
    // Marked open only after show and focus succeeded; an early failure leaves the flag as it was.
    set_map_open(app, true);
    if (app.has_window(kOverlay)) {
        auto visible = app.is_visible(kOverlay);
        // Turning always-on-top off and on again re-raises the overlay; an invisible overlay, or
        // one that does not answer, is left alone.
        if (visible.ok() && *visible) {
            // Raised back above the map window.
            (void)app.set_always_on_top(kOverlay, false);
            (void)app.set_always_on_top(kOverlay, true);
        }
    }
    return shell::Json(nullptr);
}

common::Result<shell::Json> hide_map_window(shell::App& app) {
    if (app.has_window(kMap)) {
        if (auto hidden = app.hide(kMap); !hidden) return common::error(hidden.error());
    }
    set_map_open(app, false);
    return shell::Json(nullptr);
}

common::Result<shell::Json> open_layout_editor_window(shell::App& app) {
    if (!app.has_window(kEditor)) return common::error("layout-editor window not found");
    if (auto shown = app.show(kEditor); !shown) return common::error(shown.error());
    if (auto focused = app.set_focus(kEditor); !focused) return common::error(focused.error());
    return shell::Json(nullptr);
}

common::Result<shell::Json> close_layout_editor_window(shell::App& app) {
    // A missing editor is not an error when closing.
    if (!app.has_window(kEditor)) return shell::Json(nullptr);
    if (auto hidden = app.hide(kEditor); !hidden) return common::error(hidden.error());
    return shell::Json(nullptr);
}

void remember_foreground_window() {
    auto& state = process_state();
    // Without a foreground service, nothing is saved and any earlier record is cleared.
    auto current = state.services.foreground ? state.services.foreground->current() : std::nullopt;
    std::lock_guard lock(state.remembered_mutex);
    state.remembered_foreground_window = current;
}

common::Result<shell::Json> restore_game_focus() {
    auto& state = process_state();
    std::lock_guard lock(state.remembered_mutex);
    auto window = state.remembered_foreground_window;
    // Cleared under the lock, so a saved window is activated at most once.
    state.remembered_foreground_window.reset();
    // A window that has closed since is skipped by activate; a refusal is ignored either way.
    if (window && state.services.foreground) (void)state.services.foreground->activate(*window);
    return shell::Json(nullptr);
}

void listen_open_layout_editor(shell::App& app) {
    app.listen("overlay://open-layout-editor", [&app](const shell::Json&) { handle_open_layout_editor_request(app); },
               shell::EventSenders::Any);
}

void handle_open_layout_editor_request(shell::App& app) { (void)open_layout_editor_window(app); }

}  // namespace lib
