#pragma once
// Where the web views keep their storage, chosen by the program's start and handed to the shell as plain folders
// (shell::WebStorage), once, after the plug-ins and before the toolkit starts.
//
// A home that cannot be used (relative, unset, or a folder that cannot be written) is replaced in this process's
// environment by folders inside one that only this user can enter (os::web_storage_folders): the toolkit, the web
// engine and the libraries it loads then keep what they derive from HOME and the XDG folders there (the certificate
// database in ~/.pki, font and shader caches), never under a relative path, a fixed name in /tmp or through a link.
// The program's own folders (configuration, log, start-at-login entry) are still found from the user's values, and
// programs the companion starts get the user's environment as it was (common/launch_environment.h). One "[storage]"
// line on standard error says where and why. Earlier runs' temporary private folders whose process is gone (after
// a crash or a SIGKILL) are removed first.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace lib {

class WebStorageChoice {
public:
    explicit WebStorageChoice(std::string identifier) : identifier_(std::move(identifier)) {}

    // Sweeps earlier runs' temporary folders, chooses the folders, replaces the homes that cannot be used in the
    // environment and writes the "[storage]" line. Call once; common::keep_launch_environment must have run.
    shell::WebStorage choose();

    // Removes the private folder when it was made for this run only; call once the shell has ended.
    void remove_temporary_folder();

private:
    std::string identifier_;
    std::optional<std::filesystem::path> temporary_folder_;
};

}  // namespace lib
