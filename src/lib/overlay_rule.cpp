#include "lib/overlay_rule.h"

#include "lib/debug_log.h"
#include "lib/setup.h"

namespace lib {

namespace {

constexpr const char* kOverlayWindow = "voice-overlay";

}  // namespace

std::vector<std::string> overlay_hidden_reasons(const OverlayState& state, MonotonicInstant now) {
    std::vector<std::string> reasons;
    if (!state.overlay_enabled) reasons.emplace_back(kReasonDisabled);
    if (!state.lease_expires_at || now >= *state.lease_expires_at) reasons.emplace_back(kReasonNoLease);
    if (!state.game_running) reasons.emplace_back(kReasonGameNotRunning);
    if (!state.game_rect || state.game_rect->width == 0 || state.game_rect->height == 0)
        reasons.emplace_back(kReasonNoGeometry);
    if (!state.game_focused && !state.map_open) reasons.emplace_back(kReasonNotFocused);
    return reasons;
}

std::string overlay_status_text(const std::vector<std::string>& reasons) {
    if (reasons.empty()) return "Overlay: visible";
    std::string text = "Overlay: hidden (";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) text += ", ";
        text += reasons[i];
    }
    return text + ")";
}

void reconcile_overlay(shell::App& app) {
    auto& state = process_state();
    OverlayState copy;
    std::uint64_t generation;
    {
        // The state is copied under the status lock, so decisions are numbered in the order of the states they
        // saw and status lines are reported in that order too.
        std::lock_guard status_lock(state.last_status_mutex);
        {
            std::lock_guard lock(state.overlay_mutex);
            copy = state.overlay;
        }
        generation = ++state.overlay_generation;
        auto reasons = overlay_hidden_reasons(copy, state.services.clock->monotonic_now());
        auto text = overlay_status_text(reasons);
        if (!state.last_overlay_status || *state.last_overlay_status != text) {
            write_diagnostic("[overlay] " + text + "\n");
            write_debug_event(DebugEvent::overlay_visibility(std::move(reasons)));
            {
                std::lock_guard tray_lock(state.tray_status_mutex);
                // Off the event loop the shell hands the change over without waiting; a failure is ignored.
                if (state.tray_status_item) (void)app.set_tray_item_text(*state.tray_status_item, text);
            }
            state.last_overlay_status = text;
        }
    }

    bool window_answers = app.has_window(kOverlayWindow) && app.is_visible(kOverlayWindow).ok();
    if (!window_answers) {
        if (state.overlay_missing_reported.exchange(true)) return;
        write_diagnostic("[overlay] voice-overlay window does not exist - show/hide are no-ops\n");
        write_debug_event(DebugEvent::voice_overlay_missing());
        log_declared_windows(app);
        return;
    }

    bool show = overlay_hidden_reasons(copy, state.services.clock->monotonic_now()).empty();
    std::lock_guard apply_lock(state.overlay_apply_mutex);
    if (generation < state.overlay_applied_generation) return;  // a newer decision has been carried out already
    state.overlay_applied_generation = generation;
    // Sent on every call, whatever the window's state; a failure is ignored. Changes never wait for the loop.
    (void)(show ? app.show(kOverlayWindow) : app.hide(kOverlayWindow));
}

}  // namespace lib
