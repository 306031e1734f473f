#pragma once
// The program's start: reads the two flags, assembles the application from the shell and its plug-ins, registers
// the managed state, the command handler, the setup callback and the window-event handler, builds the application
// context on a thread of its own, and hands the main thread to the shell's event loop.
//
// Exit codes: 0 for "Quit", a second launch and a started pending installer; 101 when the application cannot be
// built or run, when setup fails, or when the application context cannot be built.
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lib {

inline constexpr int kExitFailure = 101;
inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// Runs the program on `backend` with the process's arguments (program name first); answers the exit code.
int run(shell::Backend& backend, const std::vector<std::string>& arguments);

// The process entry's program function: runs on the Qt shell with this process's arguments.
int companion_main(int argc, char** argv);

}  // namespace lib
