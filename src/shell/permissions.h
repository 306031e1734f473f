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
    // The resolved table built into the program: the grants of config/permissions.json, resolved.
    static PermissionTable built_in();

    // Resolves a permission document (the shape of config/permissions.json): the program's own permissions, the
    // shell's permission sets and the capabilities granted to local pages. Unknown permissions, cycles between
    // sets and remote capabilities are refused with a text that names them.
    static common::Result<PermissionTable> resolve(const Json& document);

    bool allows(const std::string& window, const std::string& page_url, const std::string& command) const;

    // Adds a run-time capability (the website origin grant). Refuses anything but event permissions. Pages whose
    // main-frame URL is the origin itself or starts with origin + "/" (a literal prefix, never a pattern) in the
    // capability's window may then use exactly those operations; "core:event:allow-listen" also allows unlisten, so
    // a page can let go of the listeners it made.
    common::Status add_capability(const RemoteCapability& capability);

    // "Command <name> not allowed by ACL"
    static std::string refusal(const std::string& command);

    // The resolved table: the commands that local pages of the windows may call (sorted), and the window labels.
    std::vector<std::string> local_commands() const;
    std::vector<std::string> windows() const;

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
