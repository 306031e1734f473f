/*
 * Turns the overlay switch into its file text and back, and finds, loads and saves the file in the
 * configuration folder. Loading reads the whole file and hands it to the strict parser. A missing
 * path, a failed open or read, or refused text all fall back to true. Saving serializes the switch
 * and writes it with the atomic file helper.
 */
#include "overlay_preferences/overlay_preferences.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"

namespace overlay_preferences {

namespace {

// The one member the parser counts and reads. An object must name it exactly once at its top
// level.
constexpr std::string_view kMember = "overlay_enabled";

}  // namespace

std::optional<std::filesystem::path> preferences_path(const std::optional<std::filesystem::path>& config_folder) {
    if (!config_folder) return std::nullopt;
    return *config_folder / kFileName;
}

std::optional<bool> parse_overlay_preferences(std::string_view text) {
    // The JSON reader would skip a byte order mark; the file format does not allow one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // The parse callback sees every key. Counting top-level ones catches a repeated member, which
    // the parsed object would hold only once. For example,
    // {"overlay_enabled":false,"overlay_enabled":false} counts 2 and is refused.
    int member_count = 0;
    auto count_members = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == kMember) ++member_count;
        // Returning true keeps every element, so the callback only observes.
        return true;
    };
    nlohmann::json value;
    try {
        // With ignore_comments off, a comment is a parse error. Parsing the whole range also
        // refuses text after the value, such as "} x".
        value = nlohmann::json::parse(text.begin(), text.end(), count_members, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (value.is_object()) {
        if (member_count != 1) return std::nullopt;
        // A member_count of 1 proves the key is present at the top level, so at() finds it.
        const auto& member = value.at(std::string(kMember));
        if (!member.is_boolean()) return std::nullopt;
        return member.get<bool>();
    }
    // The array form takes exactly one boolean, so "[]" and "[false,true]" are refused.
    if (value.is_array() && value.size() == 1 && value[0].is_boolean()) return value[0].get<bool>();
    return std::nullopt;
}

std::string serialize_overlay_preferences(bool overlay_enabled) {
    return overlay_enabled ? R"({"overlay_enabled":true})" : R"({"overlay_enabled":false})";
}

bool load_overlay_preferences(const std::optional<std::filesystem::path>& path) {
    if (!path) return true;
    std::ifstream file(*path, std::ios::binary);
    // A file that cannot be opened, for example one not yet written, means on.
    if (!file) return true;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return true;
    return parse_overlay_preferences(text).value_or(true);
}

common::Status save_overlay_preferences(const std::filesystem::path& path, bool overlay_enabled) {
    return common::write_file_atomically(path, serialize_overlay_preferences(overlay_enabled));
}

}  // namespace overlay_preferences
