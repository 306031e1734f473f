#include "url/url.h"

#include <gtest/gtest.h>

namespace {

struct Parsed {
    const char* input;
    const char* href;
    const char* host;  // nullptr: no host
    const char* origin;  // nullptr: opaque origin
};

TEST(UrlParse, SerialisesAsBrowsersDo) {
    const std::vector<Parsed> cases = {
        {"https://example.com", "https://example.com/", "example.com", "https://example.com"},
        {"HTTPS://EXAMPLE.com/A?B#C", "https://example.com/A?B#C", "example.com", "https://example.com"},
        {"https://example.com:443/", "https://example.com/", "example.com", "https://example.com"},
        {"http://example.com:80/x", "http://example.com/x", "example.com", "http://example.com"},
        {"http://example.com:443/", "http://example.com:443/", "example.com", "http://example.com:443"},
        {"https://example.com:0080/", "https://example.com:80/", "example.com", "https://example.com:80"},
        {"https://example.com:/", "https://example.com/", "example.com", "https://example.com"},
        {"ws://h:8080", "ws://h:8080/", "h", "ws://h:8080"},
        {"wss://h:443", "wss://h/", "h", "wss://h"},
        {"ftp://h:21/f", "ftp://h/f", "h", "ftp://h"},
        {"  \t https://example.com/ \n", "https://example.com/", "example.com", "https://example.com"},
        {"ht\ntps://exa\tmple.com/p\ra", "https://example.com/pa", "example.com", "https://example.com"},
        {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/", "example.com",
         "https://example.com"},
        {"https://a@b@example.com/", "https://a%40b@example.com/", "example.com", "https://example.com"},
        {"https://:@example.com/", "https://example.com/", "example.com", "https://example.com"},
        {"http:example.com/x", "http://example.com/x", "example.com", "http://example.com"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", "http://example.com"},
        {"https:///example.com", "https://example.com/", "example.com", "https://example.com"},
        {"https://example.com/a/./b/../c/%2e%2E/d", "https://example.com/a/d", "example.com", "https://example.com"},
        {"https://example.com/a/..", "https://example.com/", "example.com", "https://example.com"},
        {"https://example.com/ä b?ä b'#ä b`", "https://example.com/%C3%A4%20b?%C3%A4%20b%27#%C3%A4%20b%60",
         "example.com", "https://example.com"},
        {"https://example.com/{x}^", "https://example.com/%7Bx%7D%5E", "example.com", "https://example.com"},
        {"https://ex%41mple.com/", "https://example.com/", "example.com", "https://example.com"},
        {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
         "https://xn--bcher-kva.example"},
        {"https://BÜCHER.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
         "https://xn--bcher-kva.example"},
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
         "https://xn--bcher-kva.example"},
        {"https://例え.テスト/", "https://xn--r8jz45g.xn--zckzah/", "xn--r8jz45g.xn--zckzah",
         "https://xn--r8jz45g.xn--zckzah"},
        {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/", "127.0.0.1", "http://127.0.0.1:1420"},
        {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://192.168.0.1./", "http://192.168.0.1/", "192.168.0.1", "http://192.168.0.1"},
        {"http://1.2.3.4.example/", "http://1.2.3.4.example/", "1.2.3.4.example", "http://1.2.3.4.example"},
        {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]", "http://[::1]:8080"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", "http://[::1]"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]",
         "http://[2001:db8::1:0:0:1]"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", "http://[::ffff:c0a8:1]"},
        {"http://[1:0::]/", "http://[1::]/", "[1::]", "http://[1::]"},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]",
         "http://[1:2:3:4:5:6:7:8]"},
        {"http://[1:0:2:0:0:3:0:0]/", "http://[1:0:2::3:0:0]/", "[1:0:2::3:0:0]", "http://[1:0:2::3:0:0]"},
        {"file:///C:/x/../y", "file:///C:/y", "", nullptr},
        {"file://localhost/etc/hosts", "file:///etc/hosts", "", nullptr},
        {"file://server/share", "file://server/share", "server", nullptr},
        {"file:/tmp/a", "file:///tmp/a", "", nullptr},
        {"file:c|/x", "file:///c:/x", "", nullptr},
        {"mailto:someone@example.com", "mailto:someone@example.com", nullptr, nullptr},
        {"mailto:a b?x#y", "mailto:a b?x#y", nullptr, nullptr},
        {"foo://Host:99/p?q", "foo://Host:99/p?q", "Host", nullptr},
        {"foo:///p", "foo:///p", "", nullptr},
        {"foo:/a/b", "foo:/a/b", nullptr, nullptr},
        {"foo:/.//p", "foo:/.//p", nullptr, nullptr},
        {"companion://localhost/index.html", "companion://localhost/index.html", "localhost", nullptr},
        {"javascript:alert(1)", "javascript:alert(1)", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = url::parse(c.input);
        ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error();
        EXPECT_EQ(parsed->href(), c.href) << c.input;
        if (c.host) {
            EXPECT_EQ(parsed->host, std::optional<std::string>(c.host)) << c.input;
        } else {
            EXPECT_FALSE(parsed->host.has_value()) << c.input;
        }
        if (c.origin) {
            EXPECT_EQ(parsed->origin(), std::optional<std::string>(c.origin)) << c.input;
        } else {
            EXPECT_FALSE(parsed->origin().has_value()) << c.input;
        }
    }
}

TEST(UrlParse, RefusesWithTheParsersMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "relative URL without a base"},
        {"   ", "relative URL without a base"},
        {"example.com", "relative URL without a base"},
        {"/path/only", "relative URL without a base"},
        {"//example.com/", "relative URL without a base"},
        {"1http://example.com", "relative URL without a base"},
        {"ht tp://example.com", "relative URL without a base"},
        {"http://", "empty host"},
        {"https://", "empty host"},
        {"http:///", "empty host"},
        {"http://user@/", "empty host"},
        {"http://:80/", "empty host"},
        {"http://example.com:65536/", "invalid port number"},
        {"http://example.com:99999999999999999999/", "invalid port number"},
        {"http://example.com:8o/", "invalid port number"},
        {"http://example.com:-1/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://08/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://example.0x/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://[::1::]/", "invalid IPv6 address"},
        {"http://[1:2]/", "invalid IPv6 address"},
        {"http://[g::1]/", "invalid IPv6 address"},
        {"http://[::1.2.3]/", "invalid IPv6 address"},
        {"http://[::01.2.3.4]/", "invalid IPv6 address"},
        {"http://exa<mple.com/", "invalid domain character"},
        {"http://exa%20mple.com/", "invalid domain character"},
        {"http://exa%25mple.com/", "invalid domain character"},
        {"http://a^b/", "invalid domain character"},
        {"foo://a<b/", "invalid domain character"},
        {"http://xn--a.example/", "invalid international domain name"},
        {"http://%ef%bf%bd/", "invalid international domain name"},
    };
    for (const auto& [input, message] : cases) {
        auto parsed = url::parse(input);
        ASSERT_FALSE(parsed.ok()) << input << " parsed as " << parsed->href();
        EXPECT_EQ(parsed.error(), message) << input;
    }
}

TEST(UrlParse, RefusesOverlongInput) {
    auto parsed = url::parse("https://example.com/abcdef", 10);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "URLs more than 4 GB are not supported");
    EXPECT_TRUE(url::parse("https://example.com/", 20).ok());
}

TEST(UrlParse, PortsAndDefaults) {
    EXPECT_EQ(url::default_port("https"), 443);
    EXPECT_EQ(url::default_port("http"), 80);
    EXPECT_EQ(url::default_port("foo"), std::nullopt);
    auto parsed = url::parse("http://h:65535/");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->port, 65535);
    EXPECT_EQ(url::parse("http://h:80/")->port, std::nullopt);
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
    auto parsed = url::parse("https://example.com/\xff");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->href(), "https://example.com/%EF%BF%BD");
}

}  // namespace
