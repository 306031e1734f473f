#pragma once
// The page interface script (bridge.js, built into the program) for one window.
#include <string>

namespace shell::qt {

// The script with the window's label filled in.
std::string bridge_script(const std::string& label);

}  // namespace shell::qt
