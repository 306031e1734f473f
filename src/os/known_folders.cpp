#include "os/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <vector>

namespace os {

namespace {

std::optional<std::filesystem::path> absolute_value(const EnvironmentLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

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
        if (const char* value = std::getenv(name.c_str())) return std::string(value);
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
    return describe_unusable(env, "XDG_CONFIG_HOME") + " and " + describe_unusable(env, "HOME");
}

namespace {

// A real folder (not a link) of this user that nobody else may enter.
bool is_private_folder(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

}  // namespace

std::optional<PrivateFolder> make_private_folder(const std::string& identifier, const EnvironmentLookup& env) {
    if (auto runtime = absolute_value(env, "XDG_RUNTIME_DIR"); runtime && is_private_folder(*runtime)) {
        auto folder = *runtime / identifier;
        if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && is_private_folder(folder))
            return PrivateFolder{folder, false};
    }
    auto temporary = absolute_value(env, "TMPDIR").value_or("/tmp") / (identifier + "-XXXXXX");
    std::string name = temporary.string();
    if (::mkdtemp(name.data())) return PrivateFolder{name, true};  // mode 0700, made fresh
    return std::nullopt;
}

WebStorage web_storage_folders(const std::string& identifier, const EnvironmentLookup& env) {
    struct Home {
        const char* variable;
        const char* below_home;
        const char* private_name;
        std::optional<std::filesystem::path> base;
    };
    Home homes[] = {{"XDG_DATA_HOME", ".local/share", "share", {}}, {"XDG_CACHE_HOME", ".cache", "cache", {}}};
    std::vector<Home*> unusable;
    for (auto& home : homes) {
        home.base = base_folder(env, home.variable, home.below_home);
        if (!home.base) unusable.push_back(&home);
    }
    WebStorage storage;
    const auto place = [&] {
        storage.storage = *homes[0].base / identifier / "webview";
        storage.cache = *homes[1].base / identifier / "webview";
    };
    if (unusable.empty()) {
        place();
        return storage;
    }

    std::string reasons;
    for (std::size_t i = 0; i < unusable.size(); ++i) {
        if (i) reasons += ", ";
        reasons += describe_unusable(env, unusable[i]->variable);
    }
    reasons += " and " + describe_unusable(env, "HOME");
    auto folder = make_private_folder(identifier, env);
    if (!folder) {
        storage.notice = "[storage] the web views keep their storage in memory (no private folder could be made): " +
                         reasons;
        return storage;
    }
    for (Home* home : unusable) {
        home->base = folder->path / home->private_name;
        storage.replaced_homes.emplace_back(home->variable, home->base->string());
    }
    place();
    storage.private_folder = folder->path;
    storage.private_folder_is_temporary = folder->temporary;
    storage.notice = "[storage] the web views keep their storage in " + folder->path.string() +
                     ", a folder private to this user: " + reasons;
    return storage;
}

}  // namespace os
