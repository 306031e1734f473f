#include "lib/web_storage.h"

#include <cstdio>
#include <cstdlib>

#include "common/launch_environment.h"
#include "os/known_folders.h"

namespace lib {

shell::WebStorage WebStorageChoice::choose() {
    // As the user started us: a missing HOME stays missing (the web engine would not look further either).
    const os::EnvironmentLookup user_environment = [](const std::string& name) {
        return common::launch_variable(name);
    };
    os::sweep_private_folders(identifier_, user_environment);
    const os::WebStorage chosen = os::web_storage_folders(identifier_, user_environment);
    for (const auto& [variable, value] : chosen.replaced_homes) ::setenv(variable.c_str(), value.c_str(), 1);
    if (!chosen.notice.empty()) {
        std::fprintf(stderr, "%s\n", chosen.notice.c_str());
        std::fflush(stderr);
    }
    if (chosen.private_folder && chosen.private_folder_is_temporary) temporary_folder_ = chosen.private_folder;

    shell::WebStorage storage;
    if (chosen.storage && chosen.cache) {
        storage.storage = chosen.storage->string();
        storage.cache = chosen.cache->string();
    }
    return storage;
}

void WebStorageChoice::remove_temporary_folder() {
    if (!temporary_folder_) return;
    std::error_code ignored;
    std::filesystem::remove_all(*temporary_folder_, ignored);
    temporary_folder_.reset();
}

}  // namespace lib
