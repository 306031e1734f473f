#include "web_origin/web_origin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/memory/null_app.h"
#include "shell/permissions.h"

namespace {

using nlohmann::json;

// An App whose run-time capabilities go to a real permission table; the addition can be made to fail.
class GrantApp : public shell::testing::NullApp {
public:
    bool has_window(const std::string&) override { return true; }
    shell::Status add_capability(const shell::RemoteCapability& capability) override {
        ++additions;
        if (refuse) return common::error(*refuse);
        return table.add_capability(capability);
    }

    shell::PermissionTable table = shell::PermissionTable::built_in();
    std::optional<std::string> refuse;
    std::atomic<int> additions{0};
};

TEST(OriginOf, AcceptedUrlsGiveTheirOrigin) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://site.example", "https://site.example"},
        {" \n https://site.example/path?q=1#frag \t\r\n", "https://site.example"},
        {"\xC2\xA0\xE3\x80\x80https://site.example/\xE2\x80\xA8\xC2\x85", "https://site.example"},
        {"https://site.example:443/x", "https://site.example"},
        {"https://site.example:8443/x", "https://site.example:8443"},
        {"HTTPS://SITE.Example/A", "https://site.example"},
        {"https://user:secret@site.example/", "https://site.example"},
        {"https://bücher.example/", "https://xn--bcher-kva.example"},
        {"https://203.0.113.9/", "https://203.0.113.9"},
        {"http://localhost/", "http://localhost"},
        {"http://localhost:80/", "http://localhost"},
        {"http://LOCALHOST:3000/", "http://localhost:3000"},
        {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
        {"http://[::1]:5173/", "http://[::1]:5173"},
        {"http://[0:0::1]/", "http://[::1]"},
    };
    for (const auto& [input, expected] : cases) {
        auto origin = web_origin::origin_of(input);
        ASSERT_TRUE(origin.ok()) << input << ": " << origin.error();
        EXPECT_EQ(*origin, expected) << input;
    }
}

TEST(OriginOf, RefusalsCarryTheirCodes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "WEB_ORIGIN_UNPARSEABLE: relative URL without a base"},
        {"  \n ", "WEB_ORIGIN_UNPARSEABLE: relative URL without a base"},
        {"site.example", "WEB_ORIGIN_UNPARSEABLE: relative URL without a base"},
        {"/index.html", "WEB_ORIGIN_UNPARSEABLE: relative URL without a base"},
        {"https://", "WEB_ORIGIN_UNPARSEABLE: empty host"},
        {"https://site.example:99999/", "WEB_ORIGIN_UNPARSEABLE: invalid port number"},
        {"https://[::1/", "WEB_ORIGIN_UNPARSEABLE: invalid IPv6 address"},
        {"https://1.2.3.256/", "WEB_ORIGIN_UNPARSEABLE: invalid IPv4 address"},
        {"https://exa<mple.com/", "WEB_ORIGIN_UNPARSEABLE: invalid domain character"},
        {"https://xn--a.example/", "WEB_ORIGIN_UNPARSEABLE: invalid international domain name"},
        {"mailto:someone@site.example", "WEB_ORIGIN_NO_HOST"},
        {"file:///etc/passwd", "WEB_ORIGIN_NO_HOST"},
        {"foo:bar", "WEB_ORIGIN_NO_HOST"},
        {"http://site.example/", "WEB_ORIGIN_INSECURE_SCHEME: http"},
        {"http://127.0.0.2/", "WEB_ORIGIN_INSECURE_SCHEME: http"},
        {"http://192.168.1.10:3000/", "WEB_ORIGIN_INSECURE_SCHEME: http"},
        {"http://localhost.evil/", "WEB_ORIGIN_INSECURE_SCHEME: http"},
        {"http://localhost@evil.example/", "WEB_ORIGIN_INSECURE_SCHEME: http"},
        {"ftp://site.example/", "WEB_ORIGIN_INSECURE_SCHEME: ftp"},
        {"wss://site.example/", "WEB_ORIGIN_INSECURE_SCHEME: wss"},
        {"FTP://site.example/", "WEB_ORIGIN_INSECURE_SCHEME: ftp"},
        {"file://server/share", "WEB_ORIGIN_INSECURE_SCHEME: file"},
        {"companion://localhost/index.html", "WEB_ORIGIN_INSECURE_SCHEME: companion"},
    };
    for (const auto& [input, expected] : cases) {
        auto origin = web_origin::origin_of(input);
        ASSERT_FALSE(origin.ok()) << input << " gave " << *origin;
        EXPECT_EQ(origin.error(), expected) << input;
    }
}

TEST(CapabilityDocument, CompactWithMembersInOrder) {
    EXPECT_EQ(web_origin::capability_document("https://site.example:8443"),
              R"({"description":"Minimum IPC surface for the embedded web app: listen and emit only. Granted at )"
              R"(runtime from the URL the local shell page resolved - see src/web_origin.","identifier":)"
              R"("web-app-remote","permissions":["core:event:allow-listen","core:event:allow-emit"],"remote":)"
              R"({"urls":["https://site.example:8443/*"]},"windows":["main"]})");
}

TEST(CapabilityDocument, ReadsBackIntoACapability) {
    auto capability = web_origin::capability_from_document(web_origin::capability_document("http://[::1]:5173"));
    ASSERT_TRUE(capability.ok()) << capability.error();
    EXPECT_EQ(capability->identifier, "web-app-remote");
    EXPECT_EQ(capability->window, "main");
    EXPECT_EQ(capability->origin, "http://[::1]:5173");
    EXPECT_EQ(capability->permissions, (std::vector<std::string>{"core:event:allow-listen", "core:event:allow-emit"}));

    for (const char* bad : {"[]", "{", R"({"identifier":"x","windows":["main","map-window"]})",
                            R"({"identifier":"x","windows":["main"],"remote":{"urls":["https://a.example"]}})"}) {
        EXPECT_FALSE(web_origin::capability_from_document(bad).ok()) << bad;
    }
}

TEST(GrantedWebOrigin, FirstGrantAllowsEventsOnlyInMain) {
    GrantApp app;
    web_origin::GrantedWebOrigin record;
    auto granted = record.grant(app, "  https://Site.example/app?x=1#top\n");
    ASSERT_TRUE(granted.ok()) << granted.error();
    EXPECT_EQ(*granted, "https://site.example");
    EXPECT_EQ(record.current(), "https://site.example");
    EXPECT_EQ(app.additions, 1);
    EXPECT_TRUE(app.table.allows("main", "https://site.example/app", "plugin:event|listen"));
    EXPECT_TRUE(app.table.allows("main", "https://site.example/app", "plugin:event|emit"));
    EXPECT_TRUE(app.table.allows("main", "https://site.example/app", "plugin:event|unlisten"));
    EXPECT_FALSE(app.table.allows("main", "https://site.example/app", "open_map_window"));
    EXPECT_FALSE(app.table.allows("main", "https://site.example/app", "grant_web_app_origin"));
    EXPECT_FALSE(app.table.allows("map-window", "https://site.example/app", "plugin:event|listen"));
    EXPECT_FALSE(app.table.allows("main", "https://site.example.evil/", "plugin:event|listen"));
}

TEST(GrantedWebOrigin, OncePerRun) {
    GrantApp app;
    web_origin::GrantedWebOrigin record;
    ASSERT_TRUE(record.grant(app, "https://site.example/a").ok());

    auto again = record.grant(app, "https://site.example:443/other?path");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, "https://site.example");
    EXPECT_EQ(app.additions, 1) << "a second capability was added";

    auto other = record.grant(app, "https://other.example/");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "WEB_ORIGIN_ALREADY_GRANTED: https://site.example");
    auto other_port = record.grant(app, "https://site.example:8443/");
    ASSERT_FALSE(other_port.ok());
    EXPECT_EQ(other_port.error(), "WEB_ORIGIN_ALREADY_GRANTED: https://site.example");
    EXPECT_EQ(app.additions, 1);
    EXPECT_FALSE(app.table.allows("main", "https://other.example/", "plugin:event|listen"));
}

TEST(GrantedWebOrigin, RefusedAdditionStoresNothing) {
    GrantApp app;
    web_origin::GrantedWebOrigin record;
    app.refuse = "permission table is read-only";
    auto refused = record.grant(app, "https://site.example/");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "WEB_ORIGIN_GRANT_FAILED: permission table is read-only");
    EXPECT_EQ(record.current(), std::nullopt);

    app.refuse.reset();
    auto later = record.grant(app, "https://other.example/");
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(*later, "https://other.example");
}

TEST(GrantedWebOrigin, FailedChecksChangeNothing) {
    GrantApp app;
    web_origin::GrantedWebOrigin record;
    EXPECT_FALSE(record.grant(app, "http://site.example/").ok());
    EXPECT_FALSE(record.grant(app, "site.example").ok());
    EXPECT_EQ(record.current(), std::nullopt);
    EXPECT_EQ(app.additions, 0);
    EXPECT_TRUE(record.grant(app, "https://site.example/").ok());
}

TEST(GrantedWebOrigin, RacingGrantsAddOneCapability) {
    for (int round = 0; round < 50; ++round) {
        GrantApp app;
        web_origin::GrantedWebOrigin record;
        std::atomic<int> successes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                if (record.grant(app, "https://site" + std::to_string(i) + ".example/").ok()) ++successes;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(successes, 1);
        EXPECT_EQ(app.additions, 1);
    }
}

TEST(GrantWebAppOriginBody, AnswersTheOriginAsAJsonString) {
    GrantApp app;
    auto answer = web_origin::grant_web_app_origin(app, "https://site.example/path");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, json("https://site.example"));
    EXPECT_EQ(web_origin::granted_web_origin().current(), "https://site.example");
    auto refused = web_origin::grant_web_app_origin(app, "mailto:x@y.z");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "WEB_ORIGIN_NO_HOST");
}

}  // namespace
