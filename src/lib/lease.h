#pragma once
// The website's connection lease: "overlay://connection-state" either grants a lease of at most 30 s (replacing any
// earlier one) or ends it; anything but the exact valid forms ends it. "overlay://lease-poll" is only logged.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "shell/shell.h"

namespace lib {

struct LeaseEnd {};
struct LeaseInvalid {};
using LeasePayload = std::variant<std::chrono::nanoseconds, LeaseEnd, LeaseInvalid>;

// Grant: exactly {valid: true, leaseDurationMs: number in (0, 30000]}; end: exactly {valid: false}.
LeasePayload parse_lease_payload(const shell::Json& payload);

// "ok", "http_401_403", "http_5xx", "http_other", "network_error", "not_fresh", or "unrecognized".
std::string classify_lease_outcome(const shell::Json& payload);

void handle_connection_state(shell::App& app, const shell::Json& payload);
void handle_lease_poll(const shell::Json& payload);

// Stores the new expiry (none: the lease ends), logs the change, reconciles, and with a duration sets the one
// expiry timer to the new deadline.
void apply_connection_lease(shell::App& app, std::optional<std::chrono::nanoseconds> duration);

// The expiry check at a deadline: clears the lease only when it is still the one that ends then.
void expire_lease_at(shell::App& app, std::chrono::steady_clock::time_point deadline);

void listen_connection_state(shell::App& app);
void listen_lease_poll(shell::App& app);

}  // namespace lib
