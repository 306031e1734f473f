#pragma once
// Where the web views keep their storage, chosen by the program's start and handed to the shell as plain folders
// (shell::WebStorage), once, after the plug-ins and before the toolkit starts.
//
// A home that cannot be used (relative, unset, a folder that cannot be written or has no room) is replaced in this
// process's environment by folders inside one that only this user can enter (os::web_storage_folders): the toolkit,
// the web engine and the libraries it loads then keep what they derive from HOME and the XDG folders there (the
// certificate database in ~/.pki, font and shader caches), never under a relative path, a fixed name in /tmp or
// through a link. So does the toolkit's runtime folder without XDG_RUNTIME_DIR. The program's own folders
// (configuration, log, start-at-login entry) are still found from the user's values, and programs the companion
// starts get the user's environment as it was (common/launch_environment.h). One "[storage]" line on standard error
// says where and why. Earlier runs' temporary private folders whose process is gone (after a crash or a SIGKILL) are
// removed first.
//
// While the program runs, the chosen folders are looked at again every half minute: the web engine reports to no
// one a write that fails (a page's localStorage.setItem succeeds, and the value is gone at the next start), so a
// "[storage]" line says when a folder can no longer be written or has run out of room, and another when it can be
// written again.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/known_folders.h"
#include "shell/shell.h"

namespace lib {

// Turns what the folders' checks answer, one look after another, into the lines that report a change: a folder
// that can no longer be written (why; said once, however its free space changes after), and one that can be written
// again.
class StorageHealth {
public:
    explicit StorageHealth(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

    // Asks `check` about every folder and answers the lines of what changed since the last look.
    std::vector<std::string> look(const os::WritableCheck& check);

private:
    std::vector<std::filesystem::path> folders_;
    std::vector<std::optional<std::string>> last_;  // per folder: why it could not be written at the last look
};

class WebStorageChoice {
public:
    explicit WebStorageChoice(std::string identifier) : identifier_(std::move(identifier)) {}

    // Sweeps earlier runs' temporary folders, chooses the folders, replaces the homes that cannot be used in the
    // environment, writes the "[storage]" line and starts watching the chosen folders. Call once;
    // common::keep_launch_environment must have run.
    shell::WebStorage choose();

    // Stops the watch, and removes the private folder when it was made for this run only; call once the shell has
    // ended.
    void remove_temporary_folder();

private:
    std::string identifier_;
    std::optional<std::filesystem::path> temporary_folder_;
    std::jthread watch_;
};

}  // namespace lib
