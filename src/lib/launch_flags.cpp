/*
 * Reports whether the exact string "--debug" or "--autostart" appears anywhere in the arguments;
 * each check scans the whole list on its own.
 */
#include "lib/launch_flags.h"

#include <algorithm>

namespace lib {

bool has_debug_flag(std::vector<std::string> arguments) {
    return std::find(arguments.begin(), arguments.end(), "--debug") != arguments.end();
}

bool has_autostart_flag(std::vector<std::string> arguments) {
    return std::find(arguments.begin(), arguments.end(), "--autostart") != arguments.end();
}

}  // namespace lib
