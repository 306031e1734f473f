#pragma once
// Starting a program that outlives the companion (the system browser through xdg-open, an installer): with an
// argument list, never through a shell (so nothing in an address is interpreted), in a session of its own, with the
// user's environment as the companion was started with it (launch_environment.h), and with none of the companion's
// open files: standard input from /dev/null, standard output and error as ours, every other descriptor closed in the
// child. (A browser that inherited the web engine's sockets, storage locks or shared memory would keep the engine's
// helper processes, and a listening debugging port, alive for as long as it runs.)
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace common {

enum class ProgramLookup {
    SearchPath,  // argv[0] is looked up in PATH when it holds no "/"
    AsGiven,     // argv[0] is the program file's path
};

// What a start gave: the child's process id, or the error number of the failed start.
struct StartedProgram {
    pid_t pid = -1;
    int error = 0;
};

// Starts argv[0] with the arguments as described above, and answers at once. The caller reaps the child (or ends
// before it does).
StartedProgram start_program(const std::vector<std::string>& argv, ProgramLookup lookup);

// start_program with a PATH lookup, and a detached thread that reaps the child whenever it ends. Fails only when
// the program could not be started.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace common
