/*
 * Decides whether a page may use a feature and builds the origin text it compares. page_may_use
 * allows only the microphone in the voice window, and only for the local origin or an origin that
 * a granted capability names for that window. origin_of normalises scheme, host and port into that
 * text.
 */
#include "shell/qt/page_features.h"

#include <algorithm>
#include <cctype>

#include "shell/permissions.h"

namespace shell::qt {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter keeps negative char values away from std::tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool page_may_use(const std::string& window, const std::string& origin, PageFeature feature,
                  const std::vector<RemoteCapability>& granted) {
    // Any other feature or window, or an empty origin, is refused before the grants are checked.
    if (feature != PageFeature::AudioCapture || window != kVoiceWindow || origin.empty()) return false;
    if (origin == kLocalOrigin) return true;
    return std::any_of(granted.begin(), granted.end(), [&](const RemoteCapability& capability) {
        return capability.window == kVoiceWindow && capability.origin == origin;
    });
}

std::string origin_of(const std::string& scheme, const std::string& host, int port) {
    if (scheme.empty() || host.empty()) return {};
    const std::string s = lower(scheme);
    std::string h = lower(host);
    // Only an IPv6 host contains ':'; "::1" becomes "[::1]", and a host already in brackets is
    // left as it is.
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    std::string origin = s + "://" + h;
    const bool default_port = (s == "https" && port == 443) || (s == "http" && port == 80);
    if (port >= 0 && !default_port) origin += ":" + std::to_string(port);
    return origin;
}

}  // namespace shell::qt
