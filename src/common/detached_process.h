#pragma once
// Starting another program (the system browser through xdg-open, an installer, the credential helper): with an
// argument list, never through a shell (so nothing in an address is interpreted), by default in a session of its
// own, with the user's environment as the companion was started with it (launch_environment.h), and with none of
// the companion's open files: standard input from /dev/null, standard output and error as ours, every other
// descriptor closed in the child. (A browser that inherited the web engine's sockets, storage locks or shared memory
// would keep the engine's helper processes, and a listening debugging port, alive for as long as it runs.)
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

// How a program's standard input and output are set, and whether it gets a session of its own. The default is a
// program that outlives the companion; a helper that answers over a socket gets the socket as both and stays in our
// session, so that it ends with us.
struct ProgramSetup {
    int input_and_output = -1;  // a descriptor for standard input and output; -1: input from /dev/null, output ours
    bool own_session = true;
};

// Starts argv[0] with the arguments as described above (signals at their defaults and none blocked, whatever this
// thread has), and answers at once. The caller reaps the child (or ends before it does).
StartedProgram start_program(const std::vector<std::string>& argv, ProgramLookup lookup, ProgramSetup setup = {});

// start_program with a PATH lookup, and a detached thread that reaps the child whenever it ends. Fails only when
// the program could not be started.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace common
