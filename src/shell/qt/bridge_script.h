#pragma once
// The page interface's scripts, built into the program: bridge.js (the page's side, in the page's own world) and
// bridge_world.js (the side that holds the web channel, in the bridge's world).
#include <string>

namespace shell::qt {

// The script with the window's label filled in.
std::string bridge_script(const std::string& label);

// The bridge world's script (run after Qt's qwebchannel.js in the same world).
std::string bridge_world_script();

}  // namespace shell::qt
