/*
 * Chooses where the web views store their data and watches those folders while the program runs.
 * choose sweeps earlier runs' private folders, asks os::web_storage_folders using the launch
 * environment, exports the replaced homes with setenv, and remembers a private folder made for
 * this run only. When both storage and cache folders are chosen, a jthread calls
 * StorageHealth::look every kWatchInterval and prints the lines it returns.
 * remove_temporary_folder stops and joins that thread before deleting the folder. StorageHealth
 * keeps each folder's last reason, so only changes produce lines.
 */
#include "lib/web_storage.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/launch_environment.h"

namespace lib {

namespace {

constexpr std::chrono::seconds kWatchInterval{30};

void write_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::vector<std::string> StorageHealth::look(const os::WritableCheck& check) {
    // On the first look last_ grows to one empty entry per folder, so every folder starts out as
    // writable.
    last_.resize(folders_.size());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        auto why = check(folders_[i]);
        // A line comes only on a change: a reason of "12 KiB free" followed by "8 KiB free" gives
        // no second line, since last_ already holds a reason.
        if (why && !last_[i]) {
            lines.push_back("[storage] what the web views store may be lost: " + *why);
        } else if (!why && last_[i]) {
            lines.push_back("[storage] " + folders_[i].string() + " can be written again");
        }
        last_[i] = std::move(why);
    }
    return lines;
}

shell::WebStorage WebStorageChoice::choose() {
    // As the user started us: a missing HOME stays missing (the web engine would not look further either).
    const os::EnvironmentLookup user_environment = [](const std::string& name) {
        return common::launch_variable(name);
    };
    os::sweep_private_folders(identifier_, user_environment);
    const os::WebStorage chosen = os::web_storage_folders(identifier_, user_environment);
    // The third argument 1 overwrites any existing value, so the toolkit started later sees the
    // replaced homes.
    for (const auto& [variable, value] : chosen.replaced_homes) ::setenv(variable.c_str(), value.c_str(), 1);
    if (!chosen.notice.empty()) write_line(chosen.notice);
    // Only a private folder made for this run is kept for removal; one that is not temporary
    // stays.
    if (chosen.private_folder && chosen.private_folder_is_temporary) temporary_folder_ = chosen.private_folder;

    shell::WebStorage storage;
    // Without both folders the returned WebStorage stays default and no watch thread starts.
    if (chosen.storage && chosen.cache) {
        storage.storage = chosen.storage->string();
        storage.cache = chosen.cache->string();
        try {
            watch_ = std::jthread([health = StorageHealth({*chosen.storage, *chosen.cache})](
                                      std::stop_token stop) mutable {
                // The first look only learns the state the choice has just reported.
                health.look(os::cannot_write);
                std::mutex mutex;
                std::condition_variable_any never_notified;
                std::unique_lock lock(mutex);
                // The condition variable is never notified: wait_for serves as a sleep of
                // kWatchInterval that ends early on a stop request, and its predicate always
                // answers false.
                while (!never_notified.wait_for(lock, stop, kWatchInterval, [] { return false; }) &&
                       !stop.stop_requested()) {
                    for (const auto& line : health.look(os::cannot_write)) write_line(line);
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: the storage works as before, unwatched.
        }
    }
    return storage;
}

void WebStorageChoice::remove_temporary_folder() {
    // The thread is stopped and joined before the folder is removed, so no look runs on a folder
    // being deleted.
    if (watch_.joinable()) {
        watch_.request_stop();
        watch_.join();
    }
    if (!temporary_folder_) return;
    // A failed removal is ignored, and the folder is forgotten either way.
    std::error_code ignored;
    std::filesystem::remove_all(*temporary_folder_, ignored);
    temporary_folder_.reset();
}

}  // namespace lib
