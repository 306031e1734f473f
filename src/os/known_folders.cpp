/*
 * Resolves the per-user folders from an injected environment lookup: configuration and logs from
 * the XDG config and state homes, and the web views' storage and cache from the data and cache
 * homes, each falling back to a folder below HOME. A home is taken only from an absolute value.
 * When a home is unusable or fails the writable check, web_storage_folders moves it into a private
 * folder from make_private_folder and gathers the reasons into one notice. That folder is a
 * subfolder of XDG_RUNTIME_DIR, or else a fresh mkdtemp folder under TMPDIR or /tmp that stays
 * locked while its process runs. sweep_private_folders removes such temporary folders whose owning
 * process has ended, judging by the pid in the name and the lock.
 */
#include "os/known_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/launch_environment.h"

namespace os {

namespace {

// Unset, empty and relative values all count as absent, so callers fall through to their next
// source.
std::optional<std::filesystem::path> absolute_value(const EnvironmentLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

// For example, XDG_CONFIG_HOME="cfg" with HOME="/home/a" gives "/home/a/.config"; a relative HOME
// as well gives none, never a relative folder.
std::optional<std::filesystem::path> base_folder(const EnvironmentLookup& env, const std::string& variable,
                                                 const std::filesystem::path& below_home) {
    if (auto value = absolute_value(env, variable)) return value;
    if (auto home = absolute_value(env, "HOME")) return *home / below_home;
    return std::nullopt;
}

// "is not set", "is empty" or "is a relative path (\"value\")"; empty for an absolute value.
std::string describe_unusable(const EnvironmentLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value) return name + " is not set";
    if (value->empty()) return name + " is empty";
    if ((*value)[0] != '/') return name + " is a relative path (\"" + *value + "\")";
    return "";
}

}  // namespace

EnvironmentLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        // Only HOME has a second source; every other unset variable answers none.
        if (auto value = common::launch_variable(name)) return value;
        if (name == "HOME") {
            // No HOME in the environment: the password database knows the user's home folder.
            std::vector<char> buffer(16384);
            struct passwd entry {};
            struct passwd* found = nullptr;
            if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
                return std::string(found->pw_dir);
        }
        return std::nullopt;
    };
}

std::optional<std::filesystem::path> roaming_app_data(const EnvironmentLookup& env) {
    return base_folder(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_app_data(const EnvironmentLookup& env) {
    return base_folder(env, "XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::optional<std::filesystem::path> config_folder(const std::string& identifier, const EnvironmentLookup& env) {
    auto base = roaming_app_data(env);
    if (!base) return std::nullopt;
    return *base / identifier;
}

std::optional<std::filesystem::path> log_folder(const std::string& identifier, const EnvironmentLookup& env) {
    auto base = local_app_data(env);
    if (!base) return std::nullopt;
    return *base / identifier / "logs";
}

std::optional<std::filesystem::path> autostart_folder(const EnvironmentLookup& env) {
    auto base = roaming_app_data(env);
    if (!base) return std::nullopt;
    return *base / "autostart";
}

std::string roaming_app_data_missing_reason(const EnvironmentLookup& env) {
    if (roaming_app_data(env)) return "";
    // Names both variables even when only one of them is at fault, joined by " and ", for example
    // "XDG_CONFIG_HOME is empty and HOME is not set".
    return describe_unusable(env, "XDG_CONFIG_HOME") + " and " + describe_unusable(env, "HOME");
}

namespace {

// A real folder (not a link) of this user that nobody else may enter.
bool is_private_folder(const std::filesystem::path& path) {
    // lstat does not follow a link, so a link to a private folder fails S_ISDIR; mode & 077 being
    // zero means no group or other permission bits are set.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

std::filesystem::path temporary_base(const EnvironmentLookup& env) {
    return absolute_value(env, "TMPDIR").value_or("/tmp");
}

// "<identifier>-<pid>-" and six letters or digits (mkdtemp's), as make_private_folder names them; the pid, or none.
std::optional<pid_t> temporary_folder_pid(const std::string& name, const std::string& identifier) {
    // Example with identifier "app": "app-1234-a1B2c3" has the prefix "app-" (4 characters) and 4
    // digits, and 4 + 4 + 7 equals its length of 15. Index 8 is '-' and the last six characters
    // are letters or digits, so the answer is 1234. The entries "." and ".." fail at the prefix.
    const std::string prefix = identifier + "-";
    if (name.rfind(prefix, 0) != 0) return std::nullopt;
    std::size_t at = prefix.size();
    std::size_t digits = 0;
    while (at + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[at + digits]))) ++digits;
    // The cap of nine digits keeps the value inside the range of long, so stol cannot throw on
    // overflow.
    if (digits == 0 || digits > 9 || at + digits + 7 != name.size() || name[at + digits] != '-') return std::nullopt;
    for (std::size_t i = at + digits + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return std::nullopt;
    return static_cast<pid_t>(std::stol(name.substr(at, digits)));
}

// Opens a folder without following a link and takes its lock; -1 when either fails. The descriptor is not handed
// to programs we start.
int lock_folder(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail on a link, and LOCK_NB makes a lock held elsewhere fail at
    // once instead of waiting for its holder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Signal 0 checks only that the process exists; EPERM means it exists but belongs to another user,
// so it also counts as alive.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string describe_errno(int error) {
    char buffer[256];
    // Relies on the GNU strerror_r, which returns a pointer to the message; that message may sit
    // in buffer or in static storage.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

std::optional<PrivateFolder> make_private_folder(const std::string& identifier, const EnvironmentLookup& env) {
    // The runtime folder is used only when it is itself a real folder of this user that nobody
    // else can enter.
    if (auto runtime = absolute_value(env, "XDG_RUNTIME_DIR"); runtime && is_private_folder(*runtime)) {
        auto folder = *runtime / identifier;
        // EEXIST accepts a folder made by an earlier run, but is_private_folder still rejects a
        // link or a folder others can enter found at that name, and the code then falls through to
        // a temporary folder.
        if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && is_private_folder(folder))
            return PrivateFolder{folder, false};
    }
    // The pid in the name lets a later sweep tell whether the folder's owner still runs.
    auto temporary = temporary_base(env) / (identifier + "-" + std::to_string(::getpid()) + "-XXXXXX");
    std::string name = temporary.string();
    // mkdtemp replaces the trailing XXXXXX inside name itself, so name then holds the folder
    // actually made.
    if (!::mkdtemp(name.data())) return std::nullopt;  // mode 0700, made fresh
    // Held until the process ends (the descriptor stays open): the lock tells a sweep that the folder is in use.
    if (lock_folder(name) < 0) {
        std::error_code ignored;
        // The folder was just made and is empty, so remove is enough to take it away again.
        std::filesystem::remove(name, ignored);
        return std::nullopt;
    }
    return PrivateFolder{name, true};
}

std::vector<std::filesystem::path> sweep_private_folders(const std::string& identifier,
                                                         const EnvironmentLookup& env) {
    std::vector<std::filesystem::path> removed;
    const auto base = temporary_base(env);
    // The listing is read completely before anything is removed, so removing entries never changes
    // a directory stream that is still open.
    DIR* listing = ::opendir(base.c_str());
    if (!listing) return removed;
    std::vector<std::filesystem::path> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        auto pid = temporary_folder_pid(name, identifier);
        // Skips names that fail to parse, this process's own folders, and pids that exist; a pid
        // since taken by an unrelated process keeps its folder until that pid is free.
        if (!pid || *pid == ::getpid() || process_exists(*pid)) continue;
        candidates.push_back(base / name);
    }
    ::closedir(listing);
    for (const auto& folder : candidates) {
        // Checked after the listing, with lstat, so a link or a folder others can enter is never
        // removed.
        if (!is_private_folder(folder)) continue;
        // The owner holds the lock for as long as it runs, so getting it here means no living
        // process holds it.
        const int lock = lock_folder(folder);
        if (lock < 0) continue;  // in use by a process we cannot see (another pid namespace)
        std::error_code failed;
        std::filesystem::remove_all(folder, failed);  // removes links inside, never what they point to
        ::close(lock);
        // A removal that fails part way leaves the remaining contents in place and the folder out
        // of the answer.
        if (!failed) removed.push_back(folder);
    }
    return removed;
}

std::optional<std::string> too_little_room(const std::filesystem::path& folder, std::uint64_t free_bytes) {
    // Integer division floors: kMinimumFreeBytes - 1 bytes reads as 16383 KiB.
    if (free_bytes >= kMinimumFreeBytes) return std::nullopt;
    return folder.string() + " has only " + std::to_string(free_bytes / 1024) + " KiB free (" +
           std::to_string(kMinimumFreeBytes >> 20) + " MiB needed)";
}

std::optional<std::string> cannot_write(const std::filesystem::path& folder) {
    // Walks up to the nearest folder that exists; for example, a missing
    // "/home/a/.cache/x/webview" is judged by "/home/a/.cache" once the two missing levels fail
    // with ENOENT.
    std::filesystem::path at = folder;
    for (;;) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return at.string() + " is not a folder";
            // access checks write and search permission with the real user id.
            if (::access(at.c_str(), W_OK | X_OK) != 0)
                return at.string() + " cannot be written (" + describe_errno(errno) + ")";
            struct statvfs space {};
            if (::statvfs(at.c_str(), &space) != 0) return std::nullopt;  // no answer: as before, writable
            // f_bavail counts the blocks available to an unprivileged user, and f_frsize is the
            // size of one such block.
            return too_little_room(at, static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize);
        }
        const int error = errno;
        // Stops with an error at the root, at a path with no parent, or on any error other than
        // ENOENT, such as EACCES while climbing.
        if (error != ENOENT || at == at.root_path() || !at.has_parent_path())
            return at.string() + " cannot be written (" + describe_errno(error) + ")";
        at = at.parent_path();
    }
}

WebStorage web_storage_folders(const std::string& identifier, const EnvironmentLookup& env,
                               const WritableCheck& check) {
    struct Home {
        const char* variable;
        const char* below_home;
        const char* private_name;
        std::optional<std::filesystem::path> base;
        std::string unusable;  // why it cannot be used; empty when it can
    };
    // private_name is the subfolder that replaces this home inside the private folder.
    Home homes[] = {{"XDG_DATA_HOME", ".local/share", "share", {}, {}},
                    {"XDG_CACHE_HOME", ".cache", "cache", {}, {}}};
    std::vector<std::string> reasons;
    // Drops repeated reasons: when the home has no room, the data home, the cache home and HOME
    // all report the same "/full has only …" text, and it appears once.
    const auto add_reason = [&](const std::string& reason) {
        for (const auto& known : reasons)
            if (known == reason) return;
        reasons.push_back(reason);
    };
    for (auto& home : homes) {
        home.base = base_folder(env, home.variable, home.below_home);
        if (!home.base) {
            home.unusable = describe_unusable(env, home.variable);
        } else if (auto why = check(*home.base / identifier / "webview")) {
            home.unusable = *why;
        }
        if (!home.unusable.empty()) add_reason(home.unusable);
    }
    // The web engine's libraries keep files below HOME (the certificate database in ~/.pki).
    std::string home_unusable;
    if (auto home = absolute_value(env, "HOME")) {
        // HOME is checked as a folder in its own right, since the engine's libraries write below
        // it directly.
        if (auto why = check(*home)) home_unusable = *why;
    } else {
        home_unusable = describe_unusable(env, "HOME");
    }
    // Last, so that "..., XDG_CACHE_HOME is not set and HOME is not set" reads as one cause.
    if (!home_unusable.empty()) add_reason(home_unusable);

    WebStorage storage;
    const auto place = [&] {
        storage.storage = *homes[0].base / identifier / "webview";
        storage.cache = *homes[1].base / identifier / "webview";
    };
    // storage_replaced means the data or cache home moves; homes_replaced also covers a HOME that
    // moves alone.
    const bool storage_replaced = !homes[0].unusable.empty() || !homes[1].unusable.empty();
    const bool homes_replaced = storage_replaced || !home_unusable.empty();
    // Without it the toolkit would make "runtime-<user>" in the temporary folder, a fixed name another user can take.
    const bool runtime_missing = !absolute_value(env, "XDG_RUNTIME_DIR");
    // Nothing moves: no private folder is made and no notice is given.
    if (!homes_replaced && !runtime_missing) {
        place();
        return storage;
    }

    std::string why;
    // Joins the reasons as "a, b and c"; a single reason stands alone without a separator.
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) why += i + 1 == reasons.size() ? " and " : ", ";
        why += reasons[i];
    }
    auto folder = make_private_folder(identifier, env);
    if (!folder) {
        // Only the runtime folder was missing, so the homes stay and no notice is given.
        if (!homes_replaced) {
            place();  // the toolkit picks its runtime folder itself
        } else if (storage_replaced) {
            storage.notice =
                "[storage] the web views keep their storage in memory (no private folder could be made): " + why;
        } else {
            // Only HOME was unusable: the data and cache homes are kept, and the notice says HOME
            // stays as it is.
            place();
            storage.notice =
                "[storage] the web engine keeps its home as it is (no private folder could be made): " + why;
        }
        return storage;
    }
    for (Home& home : homes) {
        if (home.unusable.empty()) continue;
        // Only the base is moved here; place() adds "<identifier>/webview", and the share and
        // cache folders are not created by this function.
        home.base = folder->path / home.private_name;
        storage.replaced_homes.emplace_back(home.variable, home.base->string());
    }
    const auto replace_by_private = [&](const char* variable, const char* name) {
        const auto replaced = folder->path / name;
        ::mkdir(replaced.c_str(), 0700);
        storage.replaced_homes.emplace_back(variable, replaced.string());
    };
    if (!home_unusable.empty()) replace_by_private("HOME", "home");
    if (runtime_missing) replace_by_private("XDG_RUNTIME_DIR", "runtime");
    place();
    storage.private_folder = folder->path;
    storage.private_folder_is_temporary = folder->temporary;
    // Only the runtime folder was replaced, and that needs no notice.
    if (!homes_replaced) return storage;
    // A temporary folder goes with this run: what the pages store is lost at the next start.
    const std::string kind = folder->temporary
                                 ? "a temporary folder private to this user, removed at exit with what the pages stored"
                                 : "a folder private to this user";
    // When both a storage home and HOME moved, the storage message is given, with every reason.
    storage.notice = storage_replaced ? "[storage] the web views keep their storage in " + folder->path.string() +
                                            ", " + kind + ": " + why
                                      : "[storage] the web engine's home is " + (folder->path / "home").string() +
                                            ", " + kind + ": " + why;
    return storage;
}

}  // namespace os
