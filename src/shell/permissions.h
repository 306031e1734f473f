#pragma once
// The permission tables: which window, from which page, may call which command. Decided natively on every call.
//
// `command` is the name as the page invokes it: a program command by its bare name ("open_map_window") or a shell
// operation by group and name ("plugin:window|show", "plugin:event|listen"). `page_url` is the calling page's
// main-frame URL as the shell sees it; embedded pages are served under `kLocalOrigin`.
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace shell {

inline constexpr const char* kLocalOrigin = "companion://localhost";

class PermissionTable {
public:
    // The resolved table built into the program.
    static PermissionTable built_in();

    bool allows(const std::string& window, const std::string& page_url, const std::string& command) const;

    // Adds a run-time capability (the website origin grant). Refuses anything but event permissions.
    common::Status add_capability(const RemoteCapability& capability);

    // "Command <name> not allowed by ACL"
    static std::string refusal(const std::string& command);

    PermissionTable(const PermissionTable& other);
    PermissionTable& operator=(const PermissionTable& other);
    PermissionTable() = default;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> local_commands_;       // resolved table for the four windows, local pages
    std::vector<std::string> windows_;              // the four window labels
    std::vector<RemoteCapability> remote_;          // run-time grants
};

}  // namespace shell
