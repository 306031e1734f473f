#pragma once
// The release feed: the JSON document at the update endpoint, and what a check makes of it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "update_manager/rfc3339.h"
#include "update_manager/semver.h"

namespace update_manager {

struct PlatformEntry {
    std::string url;        // absolute URL, normalised
    std::string signature;  // Base64 of the minisign signature file
};

struct ReleaseFeed {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;        // flat form
    std::optional<std::string> signature;  // flat form
};

struct UpdateOffer {
    std::string version;  // semantic version text, without a leading "v"
    std::optional<std::string> notes;
    std::optional<DateTime> date;
    std::string download_url;
    std::string signature;
};

inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet = "the `signature` field was not set on the updater response";
inline constexpr std::string_view kPubDatePrefix = "invalid value for `pub_date`: ";

// Parses JSON text, refusing an object that holds the same key twice (the document would be ambiguous).
common::Result<nlohmann::json> parse_json_strict(std::string_view text);

// Decodes a parsed feed document. Errors: the JSON reader's description of a missing or mistyped field, the
// flat-form texts above, or kPubDatePrefix + the date parser's text.
common::Result<ReleaseFeed> decode_release_feed(const nlohmann::json& document);

// Candidate platform keys, most specific first: "<target>-<arch>-<bundle>", then "<target>-<arch>".
std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             std::string_view bundle_type);

// The download URL and signature for this platform: the first candidate present in "platforms", else the flat
// form. Error: the fallback-platforms text naming the candidates.
common::Result<PlatformEntry> choose_platform(const ReleaseFeed& feed, const std::vector<std::string>& candidates);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" (also percent-encoded braces).
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch, std::string_view bundle_type);

}  // namespace update_manager
