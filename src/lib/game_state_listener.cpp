/*
 * Subscribes to a game state event, parses each payload with the given reader and applies the
 * report to the shared overlay state under its mutex. It then logs running and rect changes, moves
 * the voice overlay onto a new rect, and closes the map when the game is not running. Finally it
 * reconciles the overlay when running, focus or rect changed.
 */
#include "lib/game_state_listener.h"

#include "lib/debug_log.h"
#include "lib/map_windows.h"
#include "lib/overlay_rule.h"

namespace lib {

// The handler captures app by reference, so the app must outlive the listener. An empty reader
// makes every payload be ignored.
void listen_game_state(shell::App& app, GameStateReader read) {
    app.listen("game://state",
               [&app, read = std::move(read)](const shell::Json& payload) {
                   if (!read) return;
                   if (auto report = read(payload)) handle_game_state(app, *report);  // unreadable: dropped
               },
               shell::EventSenders::NativeOnly);
}

void handle_game_state(shell::App& app, const GameReport& report) {
    auto& state = process_state();
    bool running_changed, rect_changed, anything_changed;
    {
        std::lock_guard lock(state.overlay_mutex);
        auto& overlay = state.overlay;
        rect_changed = overlay.game_rect != report.rect;
        running_changed = overlay.game_running != report.running;
        anything_changed = running_changed || overlay.game_focused != report.focused || rect_changed;
        overlay.game_running = report.running;
        overlay.game_focused = report.focused;
        overlay.game_rect = report.rect;
    }
    if (running_changed)
        write_debug_event(report.running ? DebugEvent::game_window_found() : DebugEvent::game_window_not_found());
    if (rect_changed) {
        // A rect with zero width or height is logged as unusable with its numbers, and a missing
        // rect is logged as 0x0 unusable.
        if (report.rect && report.rect->width != 0 && report.rect->height != 0)
            write_debug_event(DebugEvent::game_window_rect(report.rect->width, report.rect->height));
        else if (report.rect)
            write_debug_event(DebugEvent::game_window_rect_unusable(report.rect->width, report.rect->height));
        else
            write_debug_event(DebugEvent::game_window_rect_unusable(0, 0));
        // Runs only when a rect is present and the window exists. place_overlay_over_game skips
        // zero sizes on its own.
        if (report.rect && app.has_window("voice-overlay")) place_overlay_over_game(app, "voice-overlay", *report.rect);
    }
    // Runs on every report whose running flag is false, not only on the change, so the map stays
    // closed while the game is absent.
    if (!report.running) {
        close_map_window_if_shown(app);
        set_map_open(app, false);
    }
    if (anything_changed) reconcile_overlay(app);
}

void place_overlay_over_game(shell::App& app, const std::string& label, const GameClientRect& rect) {
    // A zero dimension leaves the window unchanged. The results of the position and size calls are
    // discarded.
    if (rect.width == 0 || rect.height == 0) return;
    (void)app.set_position(label, rect.x, rect.y);
    (void)app.set_size(label, static_cast<int>(rect.width), static_cast<int>(rect.height));
}

}  // namespace lib
