#include "common/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/launch_environment.h"

namespace common {

StartedProgram start_program(const std::vector<std::string>& argv, ProgramLookup lookup, ProgramSetup setup) {
    if (argv.empty()) return {-1, EINVAL};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (setup.input_and_output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, setup.input_and_output, 0);
        posix_spawn_file_actions_adddup2(&actions, setup.input_and_output, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // In the child, between its fork and its exec: close_range(2), or a walk of /proc/self/fd where the kernel has
    // none. Descriptors opened without O_CLOEXEC by the toolkit, the web engine or a library go no further.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A signal this process ignores or blocks (SIGPIPE, for one) would stay ignored or blocked in the child.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (setup.own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    const auto spawn = lookup == ProgramLookup::SearchPath ? ::posix_spawnp : ::posix_spawn;
    StartedProgram started;
    started.error = spawn(&started.pid, args[0], &actions, &attributes, args.data(), launch_environment());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (started.error != 0) started.pid = -1;
    return started;
}

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return error("no program to start");
    const StartedProgram started = start_program(argv, ProgramLookup::SearchPath);
    if (started.error != 0) {
        char buffer[256];
        return error(argv[0] + " could not be started: " + ::strerror_r(started.error, buffer, sizeof buffer));
    }

    // The opener may run as long as the browser it starts; reap it whenever it ends.
    try {
        std::thread([pid = started.pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the ended opener stays a zombie until the companion exits; the program started anyway.
    }
    return {};
}

}  // namespace common
