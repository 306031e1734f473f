/*
 * Decides from environment variables which Qt platform to set. An explicit non-X11 QT_QPA_PLATFORM
 * is left alone; otherwise an X display must be named and must answer a probe, and a Wayland
 * session is switched to xcb with a notice. The probe is passed in, so the decision can run
 * without a server, and x_display_reachable is the real probe over XCB.
 */
#include "shell/qt/display_platform.h"

#include <xcb/xcb.h>

namespace shell::qt {

namespace {

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

PlatformChoice choose_platform(const EnvironmentValue& env, const DisplayProbe& x_display_reachable) {
    PlatformChoice choice;
    const std::string requested = env("QT_QPA_PLATFORM").value_or("");
    const bool wayland_requested = starts_with(requested, "wayland");
    if (!requested.empty() && requested != "xcb" && !wayland_requested) return choice;

    const bool wayland_session =
        wayland_requested || non_empty(env("WAYLAND_DISPLAY")) || env("XDG_SESSION_TYPE").value_or("") == "wayland";
    const std::string display = env("DISPLAY").value_or("");
    if (display.empty()) {
        choice.error = wayland_session
                           ? "no X display to run on: this Wayland session has no XWayland (DISPLAY is not set), and "
                             "the companion needs X11"
                           : "no X display to run on: DISPLAY is not set";
        return choice;
    }
    if (!x_display_reachable(display)) {
        choice.error = "no X display to run on: cannot open the X display \"" + display + "\"";
        return choice;
    }
    if (wayland_session) {
        choice.platform = "xcb";
        choice.notice = "[windows] Wayland session: running on X11 through XWayland (display " + display + ")";
    }
    return choice;
}

bool x_display_reachable(const std::string& display) {
    // The connection is always freed, even when it carries an error, and is never kept.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return reachable;
}

}  // namespace shell::qt
