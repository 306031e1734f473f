#pragma once
// Semantic versions (SemVer 2.0.0), parsed strictly: the offered version of a feed ends up in file names, so only
// the grammar's characters ever get through.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace update_manager {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, empty when none
    std::vector<std::string> build;  // build-metadata identifiers, empty when none

    std::string to_string() const;
};

common::Result<SemVer> parse_semver(std::string_view text);

// Release order: major, minor, patch numerically; a version without pre-release ranks above one with it;
// pre-release identifiers by SemVer precedence; last the build metadata, identifier by identifier (no metadata
// ranks lowest), so 0.1.6+1 counts as newer than 0.1.6.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace update_manager
