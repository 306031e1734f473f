/*
 * Turns an update server's JSON response into a ReleaseFeed and helps pick the download from it.
 * parse_json_strict rejects repeated object keys with a SAX pass before building the document, and
 * decode_release_feed then checks each field's type and value. A feed holds either a `platforms`
 * map or a single url and signature. choose_platform picks an entry using keys from
 * platform_candidates, and expand_endpoint fills placeholders in the update endpoint before it is
 * requested.
 */
#include "update_manager/release_feed.h"

#include <set>

#include "update_manager/url.h"

namespace update_manager {

namespace {

using Json = nlohmann::json;

// SAX pass that only looks for a key given twice in one object.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
public:
    // The first key seen twice within one object; it is set just before the parse is stopped.
    std::optional<std::string> duplicate;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // keys_ holds one key set per open object, so the same key may appear in sibling or nested
    // objects.
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // Returning false ends the SAX parse at the first duplicate.
        if (!keys_.back().insert(k).second) {
            duplicate = k;
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::set<std::string>> keys_;
};

// E.g. field "version" holding 5 gives "invalid type: number, expected a string for field
// `version`".
std::string type_error(std::string_view field, const Json& value, std::string_view expected) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected) +
           " for field `" + std::string(field) + "`";
}

// A missing key and an explicit null both give an empty optional; any other non-string is an
// error.
common::Result<std::optional<std::string>> optional_string(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return common::error(type_error(key, *it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

// Returns the text the URL parser answers, not the input, and prefixes errors with the field name.
common::Result<std::string> checked_url(const std::string& field, const std::string& text) {
    auto parsed = parse_absolute_url(text);
    if (!parsed) return common::error("invalid value for `" + field + "`: " + parsed.error());
    return parsed->text;
}

// Uppercase hex: '+' (0x2B) becomes "%2B".
void append_percent_encoded(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Searching resumes after the inserted text, so a replacement that contains `from` cannot loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

common::Result<Json> parse_json_strict(std::string_view text) {
    DuplicateKeyFinder finder;
    const bool ok = Json::sax_parse(text, &finder, Json::input_format_t::json, /*strict=*/true);
    // A duplicate is reported ahead of any syntax error, since the SAX pass stops at it.
    if (finder.duplicate) return common::error("duplicate key `" + *finder.duplicate + "`");
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!ok || doc.is_discarded()) {
        // The text is parsed once more with exceptions only to obtain the library's message for
        // the failure.
        try {
            [[maybe_unused]] const auto again = Json::parse(text);
        } catch (const std::exception& e) {
            return common::error(std::string("error decoding response body: ") + e.what());
        }
        return common::error("error decoding response body");
    }
    return doc;
}

common::Result<ReleaseFeed> decode_release_feed(const Json& doc) {
    if (!doc.is_object()) return common::error(type_error("release feed", doc, "a JSON object"));
    ReleaseFeed feed;

    // "name" is accepted in place of "version"; having both is reported as a duplicate, and having
    // neither as missing.
    const bool has_version = doc.contains("version"), has_name = doc.contains("name");
    if (has_version && has_name) return common::error("duplicate field `version`");
    if (!has_version && !has_name) return common::error("missing field `version`");
    const Json& version = has_version ? doc.at("version") : doc.at("name");
    if (!version.is_string()) return common::error(type_error("version", version, "a string"));
    std::string_view version_text = version.get_ref<const std::string&>();
    while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
    auto semver = parse_semver(version_text);
    if (!semver) return common::error("invalid value for `version`: " + semver.error());
    feed.version = std::move(*semver);

    auto notes = optional_string(doc, "notes");
    if (!notes) return common::error(notes.error());
    feed.notes = std::move(*notes);

    auto date = optional_string(doc, "pub_date");
    if (!date) return common::error(date.error());
    if (*date) {
        auto parsed = parse_rfc3339(**date);
        if (!parsed) return common::error(std::string(kPubDatePrefix) + parsed.error());
        feed.pub_date = *parsed;
    }

    // With a non-null `platforms`, the top-level url and signature are not read; otherwise both
    // are required.
    if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return common::error(type_error("platforms", *it, "a map"));
        std::map<std::string, PlatformEntry> platforms;
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object()) return common::error(type_error(key, entry, "a platform entry object"));
            // url is checked before signature, so an entry missing both reports url.
            for (const char* field : {"url", "signature"}) {
                if (!entry.contains(field))
                    return common::error("missing field `" + std::string(field) + "` in platform `" + key + "`");
                if (!entry.at(field).is_string())
                    return common::error(type_error(field, entry.at(field), "a string") + " in platform `" + key + "`");
            }
            auto url = checked_url("url", entry.at("url").get<std::string>());
            if (!url) return common::error(url.error() + " in platform `" + key + "`");
            platforms[key] = PlatformEntry{*url, entry.at("signature").get<std::string>()};
        }
        feed.platforms = std::move(platforms);
    } else {
        auto url = optional_string(doc, "url");
        if (!url) return common::error(url.error());
        if (!*url) return common::error(std::string(kUrlNotSet));
        auto checked = checked_url("url", **url);
        if (!checked) return common::error(checked.error());
        feed.url = *checked;
        auto signature = optional_string(doc, "signature");
        if (!signature) return common::error(signature.error());
        if (!*signature) return common::error(std::string(kSignatureNotSet));
        feed.signature = **signature;
    }
    return feed;
}

// E.g. ("linux", "x86_64", "deb") gives ["linux-x86_64-deb", "linux-x86_64"]: the bundle-specific
// key first.
std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             std::string_view bundle_type) {
    const std::string base = std::string(target) + "-" + std::string(arch);
    return {base + "-" + std::string(bundle_type), base};
}

common::Result<PlatformEntry> choose_platform(const ReleaseFeed& feed, const std::vector<std::string>& candidates) {
    // A feed from decode_release_feed without platforms always has url and signature set.
    if (!feed.platforms) return PlatformEntry{*feed.url, *feed.signature};
    // Candidates are tried in order and the first key present wins.
    for (const auto& key : candidates)
        if (auto it = feed.platforms->find(key); it != feed.platforms->end()) return it->second;
    std::string list = "[";
    // Builds e.g. ["a", "b"] for the error text.
    for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return common::error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch, std::string_view bundle_type) {
    std::string version;
    // Control bytes, DEL, '+' and non-ASCII bytes of the version are percent-encoded, so
    // "1.0.0+build" becomes "1.0.0%2Bbuild"; target, arch and bundle_type are inserted unchanged.
    for (unsigned char c : current_version) {
        if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) append_percent_encoded(version, c);
        else version += char(c);
    }
    std::string out(endpoint);
    const std::pair<std::string_view, std::string_view> names[] = {
        {"current_version", version}, {"target", target}, {"arch", arch}, {"bundle_type", bundle_type}};
    // Placeholders are accepted both with percent-encoded braces and with literal ones; the
    // encoded form is replaced first.
    for (const auto& [name, value] : names) replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : names) replace_all(out, "{{" + std::string(name) + "}}", value);
    return out;
}

}  // namespace update_manager
