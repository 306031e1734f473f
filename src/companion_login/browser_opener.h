#pragma once
// Opening the sign-in address in the user's default browser: xdg-open, started with an argument list (never
// through a shell, so nothing in the address is interpreted) in a session of its own, so that the browser it
// starts does not end with the companion. The browser gets the user's environment as the companion was started with
// it, not the home the companion may have replaced for its web engine.
#include <string>
#include <vector>

#include "common/detached_process.h"
#include "common/result.h"
#include "companion_login/companion_login.h"

namespace companion_login {

using common::spawn_detached;  // with the user's own environment, in a session of its own

// The production opener: spawn_detached({"xdg-open", url}).
BrowserOpener system_browser_opener();

}  // namespace companion_login
