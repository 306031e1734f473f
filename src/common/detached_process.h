#pragma once
// Starting a program that outlives the companion (the system browser through xdg-open): with an argument list, never
// through a shell (so nothing in an address is interpreted), in a session of its own, with the user's environment as
// the companion was started with it (launch_environment.h).
#include <string>
#include <vector>

#include "common/result.h"

namespace common {

// Starts argv[0] (looked up in PATH) with the arguments, stdin from /dev/null, in a new session; does not wait for
// it (a detached thread reaps it). Fails only when the program could not be started.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace common
