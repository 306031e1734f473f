#pragma once
// Closing "main" hides it (and mutes push-to-talk) instead of quitting; closing the map window or leaving it hides
// it; a second launch brings "main" forward; start at login from a page.
#include <string>
#include <vector>

#include "common/result.h"
#include "os/autostart.h"
#include "shell/shell.h"

namespace lib {

void handle_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event);

// The second launch's arguments and working folder are not used: "main" is shown and focused.
void on_second_instance(shell::App& app, std::vector<std::string> arguments, std::string working_folder);

// Bodies of autostart_get (a bool) and autostart_set (null). The entry is the application's managed
// os::AutostartEntry; the overloads take it directly.
common::Result<shell::Json> autostart_get(shell::App& app);
common::Result<shell::Json> autostart_set(shell::App& app, bool enabled);
common::Result<shell::Json> autostart_get(const os::AutostartEntry& entry);
common::Result<shell::Json> autostart_set(const os::AutostartEntry& entry, bool enabled);

}  // namespace lib
