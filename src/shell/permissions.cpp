/*
 * Decides which commands a window's page may invoke. Local pages are checked against a sorted list
 * of commands and a list of window labels. That table is either built in or resolved from a
 * permission document, whose program permissions and named sets are expanded recursively, with
 * denials removed. Pages of other origins are allowed only what remote capabilities added at run
 * time grant, each checked against a small fixed table. A mutex guards the table, so checks and
 * additions may come from different threads.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "common/short_text.h"

namespace shell {
namespace {

// The resolved table of config/permissions.json for the four windows, local pages only. permissions_test resolves
// the configuration file and checks that it gives exactly this list.
const char* const kWindows[] = {"layout-editor", "main", "map-window", "voice-overlay"};

// Listed order does not matter: built_in sorts the list because allows looks commands up by binary
// search.
const char* const kLocalCommands[] = {
    // the program's own
    "autostart_get", "autostart_set", "clear_companion_credential", "close_layout_editor_window",
    "grant_web_app_origin", "hide_map_window", "load_companion_credential", "open_layout_editor_window",
    "open_map_window", "restore_game_focus", "save_companion_credential", "start_companion_login", "update_check",
    "update_download",
    // app
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    // web view
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|hide",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|set_focus", "plugin:window|set_position", "plugin:window|set_size", "plugin:window|show",
    "plugin:window|theme", "plugin:window|title",
};

// What each permission that may be added at run time allows. Listen carries unlisten with it: a page that may
// listen must also be able to stop, or every listener it drops stays registered for the life of the page.
const std::map<std::string_view, std::vector<std::string_view>>& runtime_permissions() {
    // A function-local static is built once, and its initialization is thread-safe. The views
    // refer to string literals, which live for the whole program.
    static const std::map<std::string_view, std::vector<std::string_view>> table{
        {"core:event:allow-listen", {"plugin:event|listen", "plugin:event|unlisten"}},
        {"core:event:allow-unlisten", {"plugin:event|unlisten"}},
        {"core:event:allow-emit", {"plugin:event|emit"}},
    };
    return table;
}

// The size check comes first, so compare never reads past the end of a shorter text.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The page belongs to `origin`: its URL is the origin itself or the origin followed by "/" and anything. Compared
// byte for byte, so "https://site.example.evil/", "https://site.example:444/" and "https://site.example@evil/" do
// not belong to "https://site.example".
bool page_in_origin(std::string_view page_url, std::string_view origin) {
    if (!starts_with(page_url, origin)) return false;
    return page_url.size() == origin.size() || page_url[origin.size()] == '/';
}

// An origin as the grant makes it: scheme "://" authority, with no user info, path, query or fragment.
common::Status check_origin(const std::string& origin) {
    const auto separator = origin.find("://");
    // A separator at position 0 means an empty scheme, such as "://host".
    if (separator == std::string::npos || separator == 0) {
        return common::error("origin \"" + origin + "\" has no scheme");
    }
    for (std::size_t i = 0; i < separator; ++i) {
        const char c = origin[i];
        const bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' ||
                                                               c == '.'));
        if (!ok) return common::error("origin \"" + origin + "\" has an invalid scheme");
    }
    const std::string_view authority = std::string_view(origin).substr(separator + 3);
    if (authority.empty()) return common::error("origin \"" + origin + "\" has no host");
    for (unsigned char c : authority) {
        // A port such as ":444" passes because ':' is not rejected. Any '@', path, query,
        // fragment, backslash, space or control byte makes it not a bare origin.
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') {
            return common::error("origin \"" + origin + "\" is not a bare origin");
        }
    }
    return {};
}

// ---- resolving a permission document ---------------------------------------------------------------------------

struct Resolution {
    // A command may end up in both sets; resolve drops anything that is denied.
    std::set<std::string> allowed;
    std::set<std::string> denied;
};

// Indexes a permission document by identifier and expands a permission name into the commands it
// allows and denies. index must run before expand.
class Resolver {
public:
    // Only a reference is kept, and the maps point into the document, so the document must outlive
    // the resolver.
    explicit Resolver(const Json& document) : document_(document) {}

    // "program" and "shell_sets" are each optional, and a null value counts as absent. Each entry
    // must be an object with a text identifier.
    common::Status index() {
        if (!document_.is_object()) return common::error("permission document is not an object");
        const Json* program = member(document_, "program");
        if (program && program->contains("permissions")) {
            for (const Json& permission : (*program)["permissions"]) {
                auto id = identifier(permission);
                if (!id) return common::error(id.error());
                // Identifiers must be unique within each map. The same identifier in both is
                // accepted, and expand then resolves it as the program entry.
                if (!program_.emplace(*id, &permission).second) return duplicate(*id);
            }
        }
        if (const Json* sets = member(document_, "shell_sets")) {
            for (const Json& set : *sets) {
                auto id = identifier(set);
                if (!id) return common::error(id.error());
                if (!sets_.emplace(*id, &set).second) return duplicate(*id);
            }
        }
        return {};
    }

    // Looks the name up first among program permissions, then among sets, and only then reads it
    // as a single-operation pattern. Anything else is an error.
    common::Status expand(const std::string& permission, Resolution& out) {
        if (auto it = program_.find(permission); it != program_.end()) {
            if (auto s = add_names(*it->second, "allow", out.allowed); !s) return s;
            return add_names(*it->second, "deny", out.denied);
        }
        if (auto it = sets_.find(permission); it != sets_.end()) {
            const Json& set = *it->second;
            if (!set.contains("permissions")) return {};  // a scope only: allows no operation by itself
            if (!set["permissions"].is_array()) return common::error("set " + permission + " has no permission list");
            // active_ holds the sets currently being expanded, so A listing B and B listing A
            // fails here instead of recursing forever.
            if (!active_.insert(permission).second) {
                return common::error("permission set " + permission + " includes itself");
            }
            for (const Json& inner : set["permissions"]) {
                if (!inner.is_string()) return common::error("set " + permission + " lists a non-text permission");
                if (auto s = expand(inner.get<std::string>(), out); !s) return s;
            }
            // Removed once done, so a set reached twice through different branches, without being
            // inside itself, is expanded again instead of being reported as a cycle.
            active_.erase(permission);
            return {};
        }
        // "<prefix>:allow-<operation>" / "<prefix>:deny-<operation>" for a single shell operation, the prefix
        // being "core:<group>" or the plug-in's name.
        const auto colon = permission.rfind(':');
        // "core:window:allow-set-size" splits at the last ':' into prefix "core:window" and action
        // "allow-set-size". The prefix loses "core:" and becomes "window", and the result is
        // "plugin:window|set_size". "updater:deny-install" denies "plugin:updater|install".
        if (colon != std::string::npos) {
            std::string prefix = permission.substr(0, colon);
            const std::string action = permission.substr(colon + 1);
            if (starts_with(prefix, "core:")) prefix = prefix.substr(5);
            const bool allow = starts_with(action, "allow-");
            const bool deny = starts_with(action, "deny-");
            // A prefix still holding ':' after "core:" is removed, such as "a:b", matches no
            // pattern and falls through to the unknown-permission error.
            if (!prefix.empty() && prefix.find(':') == std::string::npos && (allow || deny)) {
                std::string operation = action.substr(allow ? 6 : 5);
                if (!operation.empty()) {
                    std::replace(operation.begin(), operation.end(), '-', '_');
                    (allow ? out.allowed : out.denied).insert("plugin:" + prefix + "|" + operation);
                    return {};
                }
            }
        }
        return common::error("unknown permission " + permission);
    }

private:
    // Returns null both when the key is missing and when its value is null, so callers treat the
    // two alike.
    static const Json* member(const Json& object, const char* name) {
        auto it = object.find(name);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }
    static common::Result<std::string> identifier(const Json& entry) {
        if (!entry.is_object() || !entry.contains("identifier") || !entry["identifier"].is_string()) {
            return common::error("permission entry without an identifier");
        }
        return entry["identifier"].get<std::string>();
    }
    static common::Status duplicate(const std::string& id) {
        return common::error("permission " + id + " is defined twice");
    }
    // A missing key adds nothing. Names already added by an earlier entry before a failure stay in
    // the set, but the caller then fails the whole resolution.
    static common::Status add_names(const Json& permission, const char* key, std::set<std::string>& into) {
        if (!permission.contains(key)) return {};
        if (!permission[key].is_array()) return common::error(std::string("permission list \"") + key + "\" is not a list");
        for (const Json& name : permission[key]) {
            if (!name.is_string()) return common::error(std::string("permission list \"") + key + "\" holds a non-text");
            into.insert(name.get<std::string>());
        }
        return {};
    }

    const Json& document_;
    std::map<std::string, const Json*> program_;
    std::map<std::string, const Json*> sets_;
    std::set<std::string> active_;  // sets being expanded, to catch a set that includes itself
};

}  // namespace

// The fixed table for local pages. It has no remote capabilities until add_capability is called.
PermissionTable PermissionTable::built_in() {
    PermissionTable table;
    table.local_commands_.assign(std::begin(kLocalCommands), std::end(kLocalCommands));
    std::sort(table.local_commands_.begin(), table.local_commands_.end());
    table.windows_.assign(std::begin(kWindows), std::end(kWindows));
    return table;
}

// Every capability must be for local pages and name the same windows as the ones before it; order
// does not matter, since each list is sorted before comparing. All of their permissions are
// expanded into one allow and one deny set.
common::Result<PermissionTable> PermissionTable::resolve(const Json& document) {
    Resolver resolver(document);
    if (auto s = resolver.index(); !s) return common::error(s.error());

    auto capabilities = document.find("capabilities");
    if (capabilities == document.end() || !capabilities->is_array()) {
        return common::error("permission document has no capability list");
    }
    Resolution resolution;
    std::optional<std::vector<std::string>> windows;
    for (const Json& capability : *capabilities) {
        const std::string id = capability.value("identifier", std::string("(unnamed)"));
        if (!capability.value("local", false)) {
            // Remote grants cannot come from the document; they come only through add_capability
            // at run time.
            return common::error("capability " + id + " is not for local pages; remote grants are made at run time");
        }
        if (!capability.contains("windows") || !capability["windows"].is_array()) {
            return common::error("capability " + id + " names no windows");
        }
        std::vector<std::string> labels;
        for (const Json& label : capability["windows"]) {
            if (!label.is_string()) return common::error("capability " + id + " names a window that is not a text");
            labels.push_back(label.get<std::string>());
        }
        std::sort(labels.begin(), labels.end());
        if (windows && *windows != labels) {
            return common::error("capability " + id + " names other windows than the capabilities before it");
        }
        windows = labels;
        if (!capability.contains("permissions") || !capability["permissions"].is_array()) {
            return common::error("capability " + id + " has no permission list");
        }
        for (const Json& permission : capability["permissions"]) {
            if (!permission.is_string()) return common::error("capability " + id + " lists a non-text permission");
            if (auto s = resolver.expand(permission.get<std::string>(), resolution); !s) return common::error(s.error());
        }
    }

    PermissionTable table;
    // A denial wins over any allowance of the same command. Iterating the std::set gives sorted
    // output, which allows needs for its binary search.
    for (const std::string& command : resolution.allowed) {
        if (!resolution.denied.count(command)) table.local_commands_.push_back(command);
    }
    // An empty capability list leaves no windows, so the resolved table allows no local command
    // anywhere.
    table.windows_ = windows.value_or(std::vector<std::string>{});
    return table;
}

// A page under the local origin is judged only by the local table and never by remote grants. Any
// other page needs a remote capability for exactly this window, whose origin contains the page and
// whose permission maps to the command.
bool PermissionTable::allows(const std::string& window, const std::string& page_url,
                             const std::string& command) const {
    std::lock_guard lock(mutex_);
    if (page_in_origin(page_url, kLocalOrigin)) {
        return std::find(windows_.begin(), windows_.end(), window) != windows_.end() &&
               std::binary_search(local_commands_.begin(), local_commands_.end(), command);
    }
    for (const RemoteCapability& capability : remote_) {
        if (capability.window != window || !page_in_origin(page_url, capability.origin)) continue;
        for (const std::string& permission : capability.permissions) {
            auto it = runtime_permissions().find(permission);
            // Unknown permissions are skipped. add_capability refuses them, so normally none are
            // stored.
            if (it == runtime_permissions().end()) continue;
            for (std::string_view allowed : it->second) {
                if (allowed == command) return true;
            }
        }
    }
    return false;
}

// All checks that need no shared state run before taking the lock. Only the duplicate test and the
// append are done under it.
common::Status PermissionTable::add_capability(const RemoteCapability& capability) {
    if (capability.identifier.empty()) return common::error("capability without an identifier");
    if (capability.window.empty()) return common::error("capability " + capability.identifier + " names no window");
    if (auto s = check_origin(capability.origin); !s) {
        return common::error("capability " + capability.identifier + ": " + s.error());
    }
    // Compared as text, so exactly the local origin is refused, which keeps remote grants from
    // reaching local pages.
    if (capability.origin == kLocalOrigin) {
        return common::error("capability " + capability.identifier + ": the local origin cannot be granted");
    }
    for (const std::string& permission : capability.permissions) {
        if (!runtime_permissions().count(permission)) {
            return common::error("capability " + capability.identifier + ": " + permission +
                                 " cannot be granted at run time (only event listen and emit)");
        }
    }
    std::lock_guard lock(mutex_);
    for (const RemoteCapability& existing : remote_) {
        if (existing.identifier == capability.identifier) {
            return common::error("capability " + capability.identifier + " is already in force");
        }
    }
    remote_.push_back(capability);
    return {};
}

// The command text is passed through short_prefix before it goes into the refusal message.
std::string PermissionTable::refusal(const std::string& command) {
    return "Command " + common::short_prefix(command) + " not allowed by ACL";
}

// Returns a copy made under the lock, so callers never read the list while add_capability or an
// assignment changes it.
std::vector<std::string> PermissionTable::local_commands() const {
    std::lock_guard lock(mutex_);
    return local_commands_;
}

std::vector<std::string> PermissionTable::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

// Only the source is locked; the object being built cannot be seen by another thread yet.
PermissionTable::PermissionTable(const PermissionTable& other) {
    std::lock_guard lock(other.mutex_);
    local_commands_ = other.local_commands_;
    windows_ = other.windows_;
    remote_ = other.remote_;
}

PermissionTable& PermissionTable::operator=(const PermissionTable& other) {
    // Needed because scoped_lock would be given the same mutex twice on self-assignment. Otherwise
    // it locks both mutexes in an order that cannot deadlock against an assignment made the other
    // way.
    if (this == &other) return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    local_commands_ = other.local_commands_;
    windows_ = other.windows_;
    remote_ = other.remote_;
    return *this;
}

}  // namespace shell
