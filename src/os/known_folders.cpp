#include "os/known_folders.h"

#include <pwd.h>
#include <unistd.h>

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

}  // namespace os
