#pragma once
// The one rule that decides whether the voice overlay ("voice-overlay") shows: it shows only while no reason to hide
// it holds. Every writer of the overlay state calls reconcile_overlay after its change.
#include <string>
#include <vector>

#include "lib/shell_state.h"
#include "shell/shell.h"

namespace lib {

inline constexpr const char* kReasonDisabled = "overlay disabled in tray";
inline constexpr const char* kReasonNoLease = "no active connection lease";
inline constexpr const char* kReasonGameNotRunning = "game not running";
inline constexpr const char* kReasonNoGeometry = "game window geometry unavailable";
inline constexpr const char* kReasonNotFocused = "game not focused and map not open";

// The reasons to hide, in their fixed order; empty means show. A lease is active only strictly before its instant.
std::vector<std::string> overlay_hidden_reasons(const OverlayState& state, MonotonicInstant now);

// "Overlay: visible" or "Overlay: hidden (<reasons joined by ", ">)".
std::string overlay_status_text(const std::vector<std::string>& reasons);

// Recomputes the status (reported on standard error, in the debug log and in the tray when it changed) and shows or
// hides the overlay. Callable from any thread; never fails. Decisions are numbered when the state is read, and one
// that reaches the window after a newer one is dropped, so the window and the tray always end as the latest state
// asks, whatever the threads' timing.
void reconcile_overlay(shell::App& app);

}  // namespace lib
