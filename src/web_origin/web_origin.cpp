#include "web_origin/web_origin.h"

#include <array>

#include "common/utf8.h"
#include "url/url.h"

namespace web_origin {
namespace {

using Json = nlohmann::json;

const std::array<std::string_view, 4> kLoopbackHosts = {"localhost", "127.0.0.1", "::1", "[::1]"};

bool is_loopback(const std::string& host) {
    for (auto loopback : kLoopbackHosts) {
        if (host == loopback) return true;
    }
    return false;
}

constexpr const char* kListen = "core:event:allow-listen";
constexpr const char* kEmit = "core:event:allow-emit";

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
    return std::string(common::trim_unicode_white_space(text));
}

common::Result<std::string> origin_of(std::string_view text) {
    const std::string trimmed = trim_unicode_whitespace(text);
    auto parsed = url::parse(trimmed);
    if (!parsed) return common::error("WEB_ORIGIN_UNPARSEABLE: " + parsed.error());
    if (!parsed->host || parsed->host->empty()) return common::error("WEB_ORIGIN_NO_HOST");
    const bool secure = parsed->scheme == "https" || (parsed->scheme == "http" && is_loopback(*parsed->host));
    if (!secure) return common::error("WEB_ORIGIN_INSECURE_SCHEME: " + parsed->scheme);
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

std::string capability_document(const std::string& origin) {
    nlohmann::ordered_json document;
    document["description"] = kCapabilityDescription;
    document["identifier"] = kCapabilityIdentifier;
    document["permissions"] = {kListen, kEmit};
    document["remote"] = {{"urls", {origin + "/*"}}};
    document["windows"] = {kWindow};
    return document.dump();
}

common::Result<shell::RemoteCapability> capability_from_document(std::string_view text) {
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return common::error("capability is not a JSON object");
    shell::RemoteCapability capability;
    const auto identifier = document.find("identifier");
    if (identifier == document.end() || !identifier->is_string()) return common::error("capability has no identifier");
    capability.identifier = identifier->get<std::string>();

    const auto windows = document.find("windows");
    if (windows == document.end() || !windows->is_array() || windows->size() != 1 || !(*windows)[0].is_string()) {
        return common::error("capability must name exactly one window");
    }
    capability.window = (*windows)[0].get<std::string>();

    const auto remote = document.find("remote");
    if (remote == document.end() || !remote->is_object() || !remote->contains("urls") ||
        !(*remote)["urls"].is_array() || (*remote)["urls"].size() != 1 || !(*remote)["urls"][0].is_string()) {
        return common::error("capability must name exactly one remote URL pattern");
    }
    const std::string pattern = (*remote)["urls"][0].get<std::string>();
    if (pattern.size() < 3 || pattern.compare(pattern.size() - 2, 2, "/*") != 0) {
        return common::error("capability URL pattern \"" + pattern + "\" is not an origin followed by \"/*\"");
    }
    capability.origin = pattern.substr(0, pattern.size() - 2);

    const auto permissions = document.find("permissions");
    if (permissions == document.end() || !permissions->is_array()) {
        return common::error("capability has no permission list");
    }
    for (const Json& permission : *permissions) {
        if (!permission.is_string()) return common::error("capability lists a permission that is not a text");
        capability.permissions.push_back(permission.get<std::string>());
    }
    return capability;
}

common::Result<std::string> GrantedWebOrigin::grant(shell::App& app, std::string_view url) {
    auto origin = origin_of(url);
    if (!origin) return origin;

    std::lock_guard lock(mutex_);
    if (origin_) {
        if (*origin_ == *origin) return *origin_;
        return common::error("WEB_ORIGIN_ALREADY_GRANTED: " + *origin_);
    }
    auto capability = capability_from_document(capability_document(*origin));
    if (!capability) return common::error("WEB_ORIGIN_GRANT_FAILED: " + capability.error());
    if (auto added = app.add_capability(*capability); !added) {
        return common::error("WEB_ORIGIN_GRANT_FAILED: " + added.error());
    }
    origin_ = *origin;
    return *origin_;
}

std::optional<std::string> GrantedWebOrigin::current() const {
    std::lock_guard lock(mutex_);
    return origin_;
}

GrantedWebOrigin& granted_web_origin() {
    static GrantedWebOrigin record;
    return record;
}

common::Result<nlohmann::json> grant_web_app_origin(shell::App& app, const std::string& url) {
    auto origin = granted_web_origin().grant(app, url);
    if (!origin) return common::error(origin.error());
    return Json(*origin);
}

}  // namespace web_origin
