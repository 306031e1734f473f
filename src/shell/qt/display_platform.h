#pragma once
// Which windowing platform the toolkit gets. The program relies on X11 throughout (raw input, EWMH, the
// override-redirect overlay), so under a Wayland session it runs on the session's X server (XWayland) and says so;
// without any reachable X display it refuses to start with a clear reason instead of letting the toolkit abort.
// Toolkit-free: decided from the environment and a probe of the X display.
#include <functional>
#include <optional>
#include <string>

namespace shell::qt {

struct PlatformChoice {
    std::optional<std::string> platform;  // a value to put in QT_QPA_PLATFORM; none: leave the environment alone
    std::string notice;                   // one "[windows]" line for standard error, or empty
    std::optional<std::string> error;     // no X display to run on: why
};

using EnvironmentValue = std::function<std::optional<std::string>(const std::string& name)>;
using DisplayProbe = std::function<bool(const std::string& display)>;

// An explicit non-X11 platform (for example "offscreen") is left as it is and needs no display.
PlatformChoice choose_platform(const EnvironmentValue& env, const DisplayProbe& x_display_reachable);

// Whether an X connection to `display` (a DISPLAY value) can be opened now.
bool x_display_reachable(const std::string& display);

}  // namespace shell::qt
