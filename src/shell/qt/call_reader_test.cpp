#include <gtest/gtest.h>

#include <string>

#include "common/short_text.h"
#include "shell/qt/call_reader.h"

namespace {

using shell::Json;
using shell::qt::kMaxCallNesting;
using shell::qt::read_call;

// An emit whose payload is `levels` arrays deep: the call itself adds two levels (the call and its args).
std::string emit_nested(int levels) {
    return R"({"id":7,"command":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
}

std::string nested_objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
}

TEST(ReadCall, BoundsTheNesting) {
    struct Case {
        const char* name;
        std::string text;
        bool json;
        bool too_deep;
    };
    const Case cases[] = {
        {"a plain call", R"({"id":1,"command":"autostart_get","args":{}})", true, false},
        {"at the limit", emit_nested(kMaxCallNesting - 2), true, false},
        {"one level over", emit_nested(kMaxCallNesting - 1), true, true},
        {"objects over", "{\"id\":2,\"args\":" + nested_objects(300) + "}", true, true},
        // 150,000 levels: read without recursion (a recursive reader or copy ends the process here).
        {"very deep", emit_nested(150000), true, true},
        {"very deep, never closed", "{\"id\":3,\"args\":" + std::string(150000, '['), false, true},
        {"not JSON", "{\"id\":", false, false},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"brackets in strings", R"({"id":4,"args":{"payload":")" + std::string(300, '[') + R"(\"[{"}})", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_call(c.text);
        EXPECT_EQ(read.too_deep, c.too_deep);
        if (c.json) {
            ASSERT_TRUE(read.call.is_object());
            // What is kept is the call's shallow part: enough to answer it.
            EXPECT_TRUE(read.call["id"].is_number_integer());
            Json copy = read.call;  // copying and writing what was read stays within the bound
            EXPECT_FALSE(copy.dump().empty());
        }
    }
    // What a refusal needs is kept: the call's id and command, and the event's name.
    auto emit = read_call(emit_nested(1000));
    EXPECT_EQ(emit.call, Json::parse(R"({"id":7,"command":"plugin:event|emit","args":{"event":"e"}})"));
    // The id is kept wherever it stands.
    auto objects = read_call("{\"args\":" + std::string(300, '[') + std::string(300, ']') + ",\"id\":9}");
    EXPECT_TRUE(objects.too_deep);
    EXPECT_EQ(objects.call["id"], 9);
}

TEST(LeadingCallId, ReadsOnlyTheIdThatStartsACall) {
    const std::pair<std::string, Json> cases[] = {
        {R"({"id":42,"command":"x"})", 42},
        {R"({"id":7})", 7},
        {"{\"id\":1," + std::string(1 << 20, 'x'), 1},
        {R"({"id":-1,"command":"x"})", nullptr},
        {R"({"id":1.5,"command":"x"})", nullptr},
        {R"({"command":"x","id":3})", nullptr},
        {R"({"id":12345678901234567890,"command":"x"})", nullptr},  // longer than any id a page hands out
        {R"({"id":)", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(shell::qt::leading_call_id(text), id) << text.substr(0, 40);
}

TEST(ShortPrefix, CutsLongTextsOnACharacterBoundary) {
    using common::short_prefix;
    EXPECT_EQ(short_prefix("short", 8), "short");
    EXPECT_EQ(short_prefix("exactly8", 8), "exactly8");
    EXPECT_EQ(short_prefix("123456789", 8), "12345678... (9 bytes)");
    // "\xc3\xa9" is one character of two bytes: a cut inside it backs off before it.
    EXPECT_EQ(short_prefix("1234567\xc3\xa9", 8), "1234567... (9 bytes)");
    EXPECT_EQ(short_prefix(std::string(1 << 20, 'x')).size(), 64u + std::string("... (1048576 bytes)").size());
}

}  // namespace
