#pragma once
// The website origin grant: the shell page in "main" names the community website's URL once it answers; its origin
// is then allowed, in "main" only, to listen to and emit events and nothing else. One origin per run of the program.
//
// Error texts:
//   "WEB_ORIGIN_UNPARSEABLE: " + the URL parser's message   (not an absolute URL)
//   "WEB_ORIGIN_NO_HOST"                                     (no host, e.g. "mailto:" or "file:///x")
//   "WEB_ORIGIN_INSECURE_SCHEME: " + the scheme              (not https; http only for a loopback host)
//   "WEB_ORIGIN_ALREADY_GRANTED: " + the origin granted before
//   "WEB_ORIGIN_GRANT_FAILED: " + the shell's error text
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/shell.h"

namespace web_origin {

inline constexpr const char* kCapabilityIdentifier = "web-app-remote";
inline constexpr const char* kCapabilityDescription =
    "Minimum IPC surface for the embedded web app: listen and emit only. Granted at runtime from the URL the local "
    "shell page resolved - see src/web_origin.";
inline constexpr const char* kWindow = "main";

// Drops every Unicode white-space character from both ends.
std::string trim_unicode_whitespace(std::string_view text);

// Steps before anything is granted: trims, parses, checks host and scheme, and answers the origin text
// ("scheme://host" plus ":port" for a port that is not the scheme's default).
common::Result<std::string> origin_of(std::string_view url);

// The capability for `origin`, as the compact JSON document the shell takes:
// {"description":..,"identifier":"web-app-remote","permissions":["core:event:allow-listen","core:event:allow-emit"],
//  "remote":{"urls":["<origin>/*"]},"windows":["main"]}
std::string capability_document(const std::string& origin);

// Reads a capability document back into what App::add_capability takes; refuses a document that grants anything
// but one origin pattern "<origin>/*" in one window.
common::Result<shell::RemoteCapability> capability_from_document(std::string_view document);

// The record of the origin granted in this run (GRANTED_WEB_ORIGIN): empty at start, set by the first successful
// grant, never replaced. The lock is held across the whole check-and-grant, including the shell's addition of the
// capability, so two grants can never both add one.
class GrantedWebOrigin {
public:
    common::Result<std::string> grant(shell::App& app, std::string_view url);
    std::optional<std::string> current() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> origin_;
};

// The process-wide record.
GrantedWebOrigin& granted_web_origin();

// The body of the command grant_web_app_origin: the granted origin as a JSON string, or the error text.
common::Result<nlohmann::json> grant_web_app_origin(shell::App& app, const std::string& url);

}  // namespace web_origin
