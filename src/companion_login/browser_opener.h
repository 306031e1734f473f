#pragma once
// Opening the sign-in address in the user's default browser: xdg-open, started with an argument list (never
// through a shell, so nothing in the address is interpreted) in a session of its own, so that the browser it
// starts does not end with the companion.
#include <string>
#include <vector>

#include "common/result.h"
#include "companion_login/companion_login.h"

namespace companion_login {

// Starts argv[0] (looked up in PATH) with the arguments, stdin from /dev/null, in a new session; does not wait for
// it (a detached thread reaps it). Fails only when the program could not be started.
common::Status spawn_detached(const std::vector<std::string>& argv);

// The production opener: spawn_detached({"xdg-open", url}).
BrowserOpener system_browser_opener();

}  // namespace companion_login
