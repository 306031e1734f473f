/*
 * Checks which page features a window may grant to a page and how an origin's text is formed. Each
 * case in the first test names a window label, an origin text, a feature and a list of granted
 * remote capabilities, and states whether page_may_use should allow it. The expected answers allow
 * only AudioCapture, and only in "main", for the embedded companion origin or for an origin
 * granted to "main" with the same scheme, host and port. The second test fixes the text that
 * origin_of builds, which must equal the origin text a grant carries.
 */
#include <gtest/gtest.h>

#include "shell/qt/page_features.h"

namespace {

using shell::RemoteCapability;
using shell::qt::origin_of;
using shell::qt::page_may_use;
using shell::qt::PageFeature;

// Its permissions are event permissions only, yet the cases below expect the microphone for this
// origin in "main": the origin being granted to that window is what counts.
const std::vector<RemoteCapability> kWebsiteGranted = {
    {"web-app-remote", "main", "https://site.example", {"core:event:allow-listen", "core:event:allow-emit"}}};
// The port is part of the origin, so this grant covers only port 3000 of the loopback host.
const std::vector<RemoteCapability> kLoopbackGranted = {
    {"web-app-remote", "main", "http://localhost:3000", {"core:event:allow-listen"}}};
// The same origin as kWebsiteGranted, but granted for "map-window" only: it shows that grants are
// held per window.
const std::vector<RemoteCapability> kGrantedElsewhere = {
    {"other", "map-window", "https://site.example", {"core:event:allow-listen"}}};

// One row of the permission table; the name is printed when its expectation fails.
struct Case {
    const char* name;
    const char* window;
    const char* origin;
    PageFeature feature;
    // Held by pointer so that many rows share the few grant lists above.
    const std::vector<RemoteCapability>* granted;
    bool allowed;
};

// No grants at all: the embedded page must still get the microphone in "main", and a website gets
// nothing.
const std::vector<RemoteCapability> kNone;

// Only the first three rows expect true; every other feature, window or origin variant must be
// refused.
const Case kCases[] = {
    {"embedded page in main: microphone", "main", "companion://localhost", PageFeature::AudioCapture, &kNone, true},
    {"granted website in main: microphone", "main", "https://site.example", PageFeature::AudioCapture,
     &kWebsiteGranted, true},
    {"granted loopback website in main: microphone", "main", "http://localhost:3000", PageFeature::AudioCapture,
     &kLoopbackGranted, true},
    {"website before its grant", "main", "https://site.example", PageFeature::AudioCapture, &kNone, false},
    {"another origin after a grant", "main", "https://evil.example", PageFeature::AudioCapture, &kWebsiteGranted,
     false},
    {"granted origin, other port", "main", "https://site.example:8443", PageFeature::AudioCapture, &kWebsiteGranted,
     false},
    {"granted origin, other scheme", "main", "http://site.example", PageFeature::AudioCapture, &kWebsiteGranted,
     false},
    {"origin granted for another window only", "main", "https://site.example", PageFeature::AudioCapture,
     &kGrantedElsewhere, false},
    {"no origin", "main", "", PageFeature::AudioCapture, &kNone, false},
    {"map window: microphone", "map-window", "companion://localhost", PageFeature::AudioCapture, &kNone, false},
    {"overlay: microphone", "voice-overlay", "companion://localhost", PageFeature::AudioCapture, &kNone, false},
    {"layout editor: microphone", "layout-editor", "companion://localhost", PageFeature::AudioCapture, &kNone, false},
    {"granted website in the map window", "map-window", "https://site.example", PageFeature::AudioCapture,
     &kGrantedElsewhere, false},
    {"embedded page: camera", "main", "companion://localhost", PageFeature::VideoCapture, &kNone, false},
    {"embedded page: camera and microphone", "main", "companion://localhost", PageFeature::AudioVideoCapture, &kNone,
     false},
    {"granted website: camera and microphone", "main", "https://site.example", PageFeature::AudioVideoCapture,
     &kWebsiteGranted, false},
    {"embedded page: screen", "main", "companion://localhost", PageFeature::ScreenCapture, &kNone, false},
    {"granted website: screen with sound", "main", "https://site.example", PageFeature::ScreenAudioCapture,
     &kWebsiteGranted, false},
    {"embedded page: location", "main", "companion://localhost", PageFeature::Geolocation, &kNone, false},
    {"granted website: notifications", "main", "https://site.example", PageFeature::Notifications, &kWebsiteGranted,
     false},
    {"embedded page: pointer lock", "main", "companion://localhost", PageFeature::MouseLock, &kNone, false},
};

TEST(PageFeatures, OnlyTheMicrophoneOfMainForItsOwnAndTheGrantedOrigin) {
    for (const Case& c : kCases) {
        // The case name is streamed into the failure message, so a failing row is named in the
        // test output.
        EXPECT_EQ(page_may_use(c.window, c.origin, c.feature, *c.granted), c.allowed) << c.name;
    }
}

TEST(PageFeatures, OriginTextMatchesTheGrantsForm) {
    struct OriginCase {
        const char* scheme;
        const char* host;
        int port;
        const char* origin;
    };
    // The scheme and host are lowercased, a port of -1 or the scheme's default (443 for https, 80
    // for http) is left out, an IPv6 host is bracketed exactly once, and a file URL with no host
    // gives an empty origin, which the "no origin" row refuses.
    const OriginCase cases[] = {
        {"companion", "localhost", -1, "companion://localhost"},
        {"https", "site.example", -1, "https://site.example"},
        {"HTTPS", "Site.Example", 443, "https://site.example"},
        {"https", "site.example", 8443, "https://site.example:8443"},
        {"http", "localhost", 3000, "http://localhost:3000"},
        {"http", "localhost", 80, "http://localhost"},
        {"https", "::1", 3000, "https://[::1]:3000"},
        {"https", "[::1]", -1, "https://[::1]"},
        {"file", "", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_of(c.scheme, c.host, c.port), c.origin) << c.scheme << "://" << c.host << ":" << c.port;
    }
}

}  // namespace
