#pragma once
// The environment this process was started with. The program replaces a few variables of its own process before the
// toolkit starts (a home that cannot be used, so that the web engine's files stay in a private folder; the toolkit's
// platform and switches). The program's own folders are still found from the user's values, and the programs the
// companion starts (the system browser, an installer) get the user's environment as it was, not the replaced one.
#include <optional>
#include <string>

namespace common {

// Keeps a copy of the process's environment. The first call keeps it and later calls do nothing, so call it before
// anything changes the environment. Not safe beside a thread that changes the environment.
void keep_launch_environment();

// One variable as the process was started with it; the current value until the environment was kept.
std::optional<std::string> launch_variable(const std::string& name);

// The kept environment as a null-ended array of "NAME=value" texts, for posix_spawn; the current environment until
// it was kept.
char* const* launch_environment();

}  // namespace common
