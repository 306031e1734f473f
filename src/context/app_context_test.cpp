/*
 * Pins the configured application context and its checks. detail::configured_context() is compared
 * field by field against expected product, window, policy and updater values. build_app_context()
 * runs on a separate thread to confirm the embedded files and update key it attaches.
 * check_app_context() and check_absolute_url() are fed spoilt contexts and URL strings whose
 * verdicts and error texts must match exactly. Every test builds its own context, so no case can
 * leak a change into another.
 */
#include <gtest/gtest.h>

#include "common/thread_with_stack.h"
#include "context/app_context_builder.h"
#include "context/embedded_files.h"

namespace context {
namespace {

// The expected policy is compared as a whole, and its length is pinned separately in
// PolicyArgumentsAndSettings, so a change to the policy must update both.
constexpr const char* kPolicy =
    "default-src 'self'; connect-src 'self' http://localhost:3000 ws://localhost:7880 wss: https:; img-src 'self' "
    "data:; style-src 'self' 'unsafe-inline'; media-src 'self' blob:; frame-src http://localhost:3000 https:";
constexpr const char* kBrowserArgs =
    "--disable-background-timer-throttling --disable-features=IntensiveWakeUpThrottling,CalculateNativeWinOcclusion";

// Product fields are compared as exact strings; the version here must also pass the
// semantic-version check that RefusesWhatDoesNotCheck runs on the unspoilt context.
TEST(AppContext, ProductRecord) {
    const auto c = detail::configured_context();
    EXPECT_EQ(c.product.name, "Morrin Halvane Voice");
    EXPECT_EQ(c.product.version, "0.1.6");
    EXPECT_EQ(c.product.identifier, "zov.erivediziziva.vired");
    EXPECT_EQ(c.product.package_name, "morrin-halvane-companion");
    EXPECT_EQ(c.product.authors, "Morrin Halvane");
    EXPECT_EQ(c.product.description, "Global push-to-talk companion for Morrin Halvane");
    EXPECT_EQ(c.product.publisher, "zezudaridivod");
}

// One row per window, in declaration order: the loop indexes c.windows by position, so reordering
// the configured windows fails even when every window is still present.
TEST(AppContext, WindowTable) {
    struct Row {
        const char* label;
        const char* page;
        const char* title;
        int width, height;
        std::optional<int> min_width, min_height;
        bool center, resizable, decorations, transparent, always_on_top, skip_taskbar, shadow, focus;
    };
    const Row expected[] = {
        {"main", "index.html", "Morrin Halvane Voice", 1180, 820, 880, 600,  //
         false, true, true, false, false, false, true, true},
        {"voice-overlay", "overlay.html", "Morrin Halvane Voice Overlay", 800, 600, std::nullopt, std::nullopt,
         false, false, false, true, true, true, false, false},
        {"map-window", "map-overlay.html", "Morrin Halvane Map", 800, 600, std::nullopt, std::nullopt,  //
         true, false, false, false, true, true, false, true},
        {"layout-editor", "overlay-layout-editor.html", "Morrin Halvane Overlay Layout Editor", 1280, 820, 960, 640,
         true, true, true, false, false, false, true, true},
    };
    const auto c = detail::configured_context();
    // ASSERT rather than EXPECT: a count mismatch stops the test before the loop could index past
    // the end of c.windows.
    ASSERT_EQ(c.windows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const auto& w = c.windows[i];
        // Tags every failure inside this iteration with the window's label.
        SCOPED_TRACE(e.label);
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.page, e.page);
        EXPECT_EQ(w.title, e.title);
        EXPECT_EQ(w.width, e.width);
        EXPECT_EQ(w.height, e.height);
        EXPECT_EQ(w.min_width, e.min_width);
        EXPECT_EQ(w.min_height, e.min_height);
        EXPECT_EQ(w.center, e.center);
        EXPECT_EQ(w.resizable, e.resizable);
        EXPECT_EQ(w.decorations, e.decorations);
        EXPECT_EQ(w.transparent, e.transparent);
        EXPECT_EQ(w.always_on_top, e.always_on_top);
        EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
        EXPECT_EQ(w.shadow, e.shadow);
        EXPECT_EQ(w.focus, e.focus);
        // Common to all four.
        EXPECT_FALSE(w.visible);
        EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focusable);
    }
}

TEST(AppContext, PolicyArgumentsAndSettings) {
    const auto c = detail::configured_context();
    EXPECT_EQ(c.security_policy, kPolicy);
    // 212 and 110 are the character counts of kPolicy and kBrowserArgs.
    EXPECT_EQ(c.security_policy.size(), 212u);
    EXPECT_EQ(c.browser_args, kBrowserArgs);
    EXPECT_EQ(c.browser_args.size(), 110u);
    EXPECT_EQ(c.dev_url, "http://127.0.0.1:1420/");
    EXPECT_TRUE(c.global_script_object);
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    const std::string suffix = "/companion-updates/companion-latest.json";
    const auto& endpoint = c.updater.endpoints[0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
    EXPECT_EQ(endpoint.substr(endpoint.size() - suffix.size()), suffix);
    // 4096 bytes is a 32 by 32 icon at 4 bytes (RGBA) per pixel.
    ASSERT_EQ(c.icon_rgba.size(), 4096u);
    // Offset 16*32*4 + 16*4 + 3 = 2115 is the alpha byte of the pixel at row 16, column 16; offset
    // 3 below is the alpha of the top-left pixel.
    EXPECT_NE(c.icon_rgba[16 * 32 * 4 + 16 * 4 + 3], 0) << "the icon's centre is opaque";
    EXPECT_EQ(c.icon_rgba[3], 0) << "the icon's corner is transparent";
}

TEST(AppContext, BuildsWithFilesAndKeyOnABigStackThread) {
    // Optional so that an empty value shows the lambda never ran, which the assertion message
    // reports as "not run".
    std::optional<common::Result<AppContext>> built;
    // 8u << 20 is an 8 MiB stack; ran is the helper's own result, while built holds what
    // build_app_context returned on that thread.
    auto ran = common::run_on_thread_with_stack("context-test", 8u << 20, [&] { built = build_app_context(); });
    ASSERT_TRUE(ran.ok()) << ran.error();
    ASSERT_TRUE(built && built->ok()) << (built && !built->ok() ? built->error() : "not run");
    const auto& c = built->value();
    ASSERT_TRUE(c.files);
    EXPECT_EQ(c.updater.pubkey, updater_public_key());
    // Window pages are stored without a slash, while the embedded table is keyed by paths with a
    // leading "/", hence the prefix.
    for (const auto& window : c.windows) EXPECT_TRUE(c.files->contains("/" + window.page)) << window.page;
    // overlay-test.html belongs to no window but must still be embedded.
    EXPECT_TRUE(c.files->contains("/overlay-test.html"));
}

// Each case starts from a fresh configured context and applies one spoiling change, so the
// expected error can only come from that change; error texts are compared exactly.
TEST(AppContext, RefusesWhatDoesNotCheck) {
    struct Case {
        const char* name;
        std::function<void(AppContext&)> spoil;
        const char* error;
    };
    // The duplicate case appends a copy of windows[0], whose label is main, which is why the error
    // names that window.
    const Case cases[] = {
        {"dev address without scheme", [](AppContext& c) { c.dev_url = "127.0.0.1:1420/"; },
         "development address `127.0.0.1:1420/` is not a URL: no scheme"},
        {"dev address with a blank", [](AppContext& c) { c.dev_url = "http://127.0.0.1 :1420/"; },
         "development address `http://127.0.0.1 :1420/` is not a URL: white space or control character"},
        {"dev address without host", [](AppContext& c) { c.dev_url = "http:///index.html"; },
         "development address `http:///index.html` is not a URL: no host"},
        {"dev address with a bad port", [](AppContext& c) { c.dev_url = "http://127.0.0.1:99999/"; },
         "development address `http://127.0.0.1:99999/` is not a URL: bad port"},
        {"version", [](AppContext& c) { c.product.version = "0.1"; }, "version `0.1` is not a semantic version"},
        {"version with leading zero", [](AppContext& c) { c.product.version = "0.01.6"; },
         "version `0.01.6` is not a semantic version"},
        {"http endpoint", [](AppContext& c) { c.updater.endpoints = {"http://example.invalid/feed.json"}; },
         "update endpoint `http://example.invalid/feed.json` is not an https URL: the scheme is not https"},
        {"no endpoint", [](AppContext& c) { c.updater.endpoints.clear(); }, "no update endpoint"},
        {"icon", [](AppContext& c) { c.icon_rgba.resize(32 * 32 * 3); },
         "default window icon must be 4096 bytes of RGBA"},
        {"duplicate window", [](AppContext& c) { c.windows.push_back(c.windows[0]); },
         "window `main` is declared twice"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto c = detail::configured_context();
        // Guards the cases against a configured context that already fails, which would make every
        // expected error meaningless.
        ASSERT_TRUE(check_app_context(c).ok());
        test.spoil(c);
        const auto checked = check_app_context(c);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), test.error);
    }
}

// The table pins what counts as an absolute URL: a case-insensitive scheme that starts with a
// letter, user info, bracketed IPv6 hosts and numeric ports are accepted. An empty string, a
// missing scheme, a non-numeric port, a '<' or a tab are refused, and so is "http:/host", while
// "mailto:" without "//" passes.
TEST(AppContext, AbsoluteUrlCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:1420/", true},
        {"https://example.invalid", true},
        {"HTTPS://Example.invalid/a?b#c", true},
        {"http://user:pw@host:80/", true},
        {"http://[::1]:1420/", true},
        {"ws://localhost:7880", true},
        {"mailto:someone@example.invalid", true},
        {"1http://host/", false},
        {"", false},
        {":1420", false},
        {"http:/host", false},
        {"http://host:port/", false},
        {"http://ho<st/", false},
        {"http://host/\tpath", false},
    };
    // Only ok() is compared; the error texts for these inputs are not pinned here.
    for (const auto& [url, ok] : cases) EXPECT_EQ(check_absolute_url(url).ok(), ok) << url;
}

}  // namespace
}  // namespace context
