/*
 * Turns the website's lease events into the lease expiry held in the overlay state. A parsed grant
 * becomes a monotonic deadline stored under the overlay lock, while an end or any invalid payload
 * clears it; each change is logged and then followed by a reconcile. One lazily created expiry
 * timer is moved to each new deadline. When it fires, expire_lease_at clears the lease only if the
 * stored deadline still matches and the clock has reached it, so a stale timer never ends a
 * renewed lease. Lease polls are only named and logged.
 */
#include "lib/lease.h"

#include <cmath>

#include "lib/debug_log.h"
#include "lib/overlay_rule.h"
#include "lib/shell_state.h"

namespace lib {

LeasePayload parse_lease_payload(const shell::Json& payload) {
    if (!payload.is_object()) return LeaseInvalid{};
    auto valid = payload.find("valid");
    if (valid == payload.end() || !valid->is_boolean()) return LeaseInvalid{};
    if (!valid->get<bool>()) {
        // Only a bare {valid: false} is an end; any other key alongside it makes the payload
        // invalid.
        if (payload.size() == 1) return LeaseEnd{};
        return LeaseInvalid{};
    }
    if (payload.size() != 2) return LeaseInvalid{};
    auto duration = payload.find("leaseDurationMs");
    if (duration == payload.end() || !duration->is_number()) return LeaseInvalid{};
    double ms = duration->get<double>();
    // Zero, negatives, infinities and NaN fail here; exactly 30000 passes.
    if (!std::isfinite(ms) || !(ms > 0.0) || ms > 30000.0) return LeaseInvalid{};
    // Floored to whole nanoseconds: 0.000001 ms gives 1 ns and is kept, but 0.0000001 ms gives
    // 0.1, floors to 0 and is rejected below.
    double nanoseconds = std::floor(ms * 1000000.0);
    if (nanoseconds < 1.0) return LeaseInvalid{};
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

std::string classify_lease_outcome(const shell::Json& payload) {
    static const char* const kNames[] = {"ok", "http_401_403", "http_5xx", "http_other", "network_error", "not_fresh"};
    if (payload.is_object()) {
        auto outcome = payload.find("outcome");
        if (outcome != payload.end() && outcome->is_string()) {
            const auto& text = outcome->get_ref<const std::string&>();
            // The match is exact and case-sensitive; the matching name is copied into the returned
            // string.
            for (const char* name : kNames)
                if (text == name) return name;
        }
    }
    return "unrecognized";
}

void handle_connection_state(shell::App& app, const shell::Json& payload) {
    auto parsed = parse_lease_payload(payload);
    if (auto* duration = std::get_if<std::chrono::nanoseconds>(&parsed))
        apply_connection_lease(app, *duration);
    else
        apply_connection_lease(app, std::nullopt);  // an end, and every invalid payload
}

void handle_lease_poll(const shell::Json& payload) {
    write_debug_event(DebugEvent::lease_poll(classify_lease_outcome(payload)));
}

void apply_connection_lease(shell::App& app, std::optional<std::chrono::nanoseconds> duration) {
    auto& state = process_state();
    std::optional<MonotonicInstant> expiry;
    // The deadline comes from the injected clock, read once before the lock is taken.
    if (duration) expiry = state.services.clock->monotonic_now() + *duration;
    bool had_lease;
    {
        std::lock_guard lock(state.overlay_mutex);
        // This picks "renewed" over "arrived" below, and lets an end log "expired" only when a
        // lease was stored.
        had_lease = state.overlay.lease_expires_at.has_value();
        state.overlay.lease_expires_at = expiry;
    }
    if (duration) {
        // Whole seconds, truncated: 999 ms logs 0s and 30000 ms logs 30s.
        auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*duration).count());
        write_debug_event(had_lease ? DebugEvent::lease_renewed(seconds) : DebugEvent::lease_arrived(seconds));
    } else if (had_lease) {
        write_debug_event(DebugEvent::lease_expired());
    }
    reconcile_overlay(app);
    // An end does not touch the timer; its pending callback later finds no matching deadline and
    // does nothing.
    if (expiry) {
        LeaseExpiryTimer* timer;
        {
            std::lock_guard lock(state.lease_timer_mutex);
            // The timer is created once, on the first grant, and reused after that; it calls back
            // with the deadline it was set for.
            if (!state.lease_timer)
                state.lease_timer = std::make_unique<LeaseExpiryTimer>(
                    state.services.clock, [&app](MonotonicInstant deadline) { expire_lease_at(app, deadline); });
            timer = state.lease_timer.get();
        }
        timer->schedule(*expiry);
    }
}

void expire_lease_at(shell::App& app, std::chrono::steady_clock::time_point deadline) {
    auto& state = process_state();
    {
        // Compare, read the clock and clear as one step, so a renewal is never cleared by an older deadline.
        std::lock_guard lock(state.overlay_mutex);
        if (!state.overlay.lease_expires_at || *state.overlay.lease_expires_at != deadline) return;
        // A callback that runs before the clock reaches the deadline leaves the lease in place.
        if (state.services.clock->monotonic_now() < deadline) return;
        state.overlay.lease_expires_at.reset();
    }
    write_debug_event(DebugEvent::lease_expired());
    reconcile_overlay(app);
}

void listen_connection_state(shell::App& app) {
    // Any sender is accepted, pages included.
    app.listen("overlay://connection-state", [&app](const shell::Json& payload) { handle_connection_state(app, payload); },
               shell::EventSenders::Any);
}

void listen_lease_poll(shell::App& app) {
    app.listen("overlay://lease-poll", [](const shell::Json& payload) { handle_lease_poll(payload); },
               shell::EventSenders::Any);
}

}  // namespace lib
