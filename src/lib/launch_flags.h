#pragma once
// The two start-up switches, read once from the command line (program name first; it is compared like any other
// element). Only an element equal to the flag byte for byte counts: no other case, prefix, suffix or "=value".
#include <string>
#include <vector>

namespace lib {

struct LaunchFlags {
    bool debug = false;      // "--debug": the debug log is on
    bool autostart = false;  // "--autostart": launched at login, "main" is not shown at start
};

bool has_debug_flag(std::vector<std::string> arguments);
bool has_autostart_flag(std::vector<std::string> arguments);

}  // namespace lib
