/*
 * Copies the environment once into storage kept until exit, and answers single variables or the
 * whole copy as a spawn-ready array, falling back to the live environment until the copy exists.
 * The flag is set with release and read with acquire, so a reader that sees it set also sees the
 * finished vectors, which never change afterwards.
 */
#include "common/launch_environment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace common {

namespace {

struct Kept {
    std::once_flag once;
    std::atomic<bool> ready{false};
    std::vector<std::string> entries;  // "NAME=value"
    std::vector<char*> pointers;       // into `entries`, null-ended
};

Kept& kept() {
    static Kept* value = new Kept;  // never destroyed: threads may still start programs at exit
    return *value;
}

}  // namespace

void keep_launch_environment() {
    Kept& k = kept();
    std::call_once(k.once, [&k] {
        for (char** entry = environ; entry && *entry; ++entry) k.entries.emplace_back(*entry);
        // Pointers are taken only once every string is in place: growing the vector during the
        // first loop could move short strings' buffers and leave earlier pointers dangling.
        for (auto& entry : k.entries) k.pointers.push_back(entry.data());
        k.pointers.push_back(nullptr);
        k.ready.store(true, std::memory_order_release);
    });
}

std::optional<std::string> launch_variable(const std::string& name) {
    Kept& k = kept();
    if (!k.ready.load(std::memory_order_acquire)) {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }
    for (const auto& entry : k.entries) {
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0)
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

char* const* launch_environment() {
    Kept& k = kept();
    if (!k.ready.load(std::memory_order_acquire)) return environ;
    return k.pointers.data();
}

}  // namespace common
