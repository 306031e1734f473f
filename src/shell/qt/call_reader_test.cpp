#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/short_text.h"
#include "shell/qt/call_reader.h"

namespace {

using shell::Json;
using shell::qt::kMaxCallNesting;
using shell::qt::kMaxCallValues;
using shell::qt::kMaxCommandArgValues;

// An emit whose payload is `payload` (JSON text).
std::string emit_of(const std::string& payload, const std::string& event = "e://x", int id = 7) {
    return R"({"id":)" + std::to_string(id) + R"(,"command":"plugin:event|emit","args":{"event":")" + event +
           R"(","payload":)" + payload + "}}";
}

// An emit whose payload is `levels` arrays deep: the call itself adds two levels (the call and its args).
std::string emit_nested(int levels) { return emit_of(std::string(levels, '[') + std::string(levels, ']')); }

std::string nested_objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
}

// What take_call made of one text: the call it returned, or the answers and log lines it gave instead.
struct Taken {
    std::optional<shell::qt::PageCall> call;
    std::vector<std::pair<Json, Json>> answers;  // (id, {ok, value})
    std::vector<std::string> log;
};

Taken take(const std::string& text) {
    auto taken = std::make_shared<Taken>();
    const shell::qt::CallSink sink{
        [taken](const Json& id) {
            return shell::Responder([taken, id](bool ok, Json value) {
                taken->answers.emplace_back(id, Json{{"ok", ok}, {"value", std::move(value)}});
            });
        },
        [taken](const std::string& line) { taken->log.push_back(line); }};
    taken->call = shell::qt::take_call(text, "main", sink);
    return std::move(*taken);
}

// The refusal that `text` was answered with; fails unless it was answered exactly once, with an error.
std::string refusal_of(const std::string& text) {
    Taken taken = take(text);
    EXPECT_FALSE(taken.call.has_value());
    if (taken.answers.size() != 1) {
        ADD_FAILURE() << taken.answers.size() << " answers to " << common::short_prefix(text);
        return {};
    }
    EXPECT_EQ(taken.answers[0].second["ok"], false);
    return taken.answers[0].second["value"].get<std::string>();
}

TEST(TakeCall, ReadsWhatTheShellNeeds) {
    Taken plain = take(R"({"id":1,"command":"autostart_set","args":{"enabled":true,"more":[1,{"b":null}]}})");
    ASSERT_TRUE(plain.call);
    EXPECT_EQ(plain.call->id, 1);
    EXPECT_EQ(plain.call->command, "autostart_set");
    EXPECT_EQ(plain.call->args, Json::parse(R"({"enabled":true,"more":[1,{"b":null}]})"));
    EXPECT_FALSE(plain.call->bytes);
    EXPECT_TRUE(plain.answers.empty());

    Taken bytes = take(R"({"id":2,"command":"autostart_set","bytes":true,"args":[1,2]})");
    ASSERT_TRUE(bytes.call);
    EXPECT_TRUE(bytes.call->bytes);
    EXPECT_EQ(bytes.call->args, Json::parse("[1,2]"));
    EXPECT_EQ(take(R"({"id":3,"command":"autostart_get"})").call->args, Json::object());

    // An emit's payload is handed on as the text it came as; only the event's name is read.
    Taken emit = take(R"({"id":4,"command":"plugin:event|emit","args":{"event":"e://x","payload": {"z":1, "a":2} }})");
    ASSERT_TRUE(emit.call);
    EXPECT_EQ(emit.call->args, Json::parse(R"({"event":"e://x"})"));
    EXPECT_EQ(*emit.call->payload, R"({"z":1, "a":2})");
    EXPECT_EQ(*take(R"({"id":5,"command":"plugin:event|emit","args":{"event":"e://x"}})").call->payload, "null");
    // Nested up to the bound (the call and its args are two levels).
    EXPECT_TRUE(take(emit_nested(kMaxCallNesting - 2)).call.has_value());
    // A name that is not a string is kept as its kind, for its refusal.
    EXPECT_EQ(take(R"({"id":6,"command":"plugin:event|emit","args":{"event":{"a":1}}})").call->args["event"],
              Json::object());
    EXPECT_EQ(take(R"({"id":6,"command":"plugin:event|emit","args":[1]})").call->args, nullptr);

    // Member names with escapes are the names they stand for; of a repeated member the last one counts, and a
    // repeated args member takes its event and payload along.
    Taken escaped = take(R"({"\u0069d":8,"command":"plugin:event|emit","args":{"event":"e://a","payload":1},)"
                         R"("args":{"event":"e://b"}})");
    ASSERT_TRUE(escaped.call);
    EXPECT_EQ(escaped.call->id, 8);
    EXPECT_EQ(escaped.call->args["event"], "e://b");
    EXPECT_EQ(*escaped.call->payload, "null");
}

TEST(TakeCall, AnswersEveryRefusedCallWhoseIdCanBeRead) {
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // the whole text, or its start when it ends with "("
    };
    const std::string too_deep = "malformed call: the arguments are nested deeper than 256 levels";
    const Case cases[] = {
        {"one level over", emit_nested(kMaxCallNesting - 1), too_deep},
        {"objects over", "{\"id\":2,\"args\":" + nested_objects(300) + "}", too_deep},
        // 150,000 levels: read without recursion (a recursive reader or copy ends the process here).
        {"very deep", emit_nested(150000), too_deep},
        {"very deep, never closed", "{\"id\":3,\"args\":" + std::string(150000, '['), too_deep},
        {"the id after the deep part", "{\"args\":" + std::string(300, '[') + std::string(300, ']') + ",\"id\":9}",
         too_deep},
        {"cut short", R"({"id":5,"command":"autostart_get","args":{)",
         "malformed call: the text ends inside the call (byte 42 of 42)"},
        {"text after the call", R"({"id":5,"command":"autostart_get"} x)",
         "malformed call: text after the call (byte 35 of 36)"},
        {"a control character", "{\"id\":5,\"command\":\"a\tb\"}",
         "malformed call: a control character inside a string (byte 20 of 24)"},
        {"invalid UTF-8", "{\"id\":5,\"command\":\"a\xff\"}", "malformed call: a string is not valid UTF-8 ("},
        {"an encoded surrogate", "{\"id\":5,\"command\":\"a\xed\xa0\x80\"}",
         "malformed call: a string is not valid UTF-8 ("},
        {"a bad escape", R"({"id":5,"command":"\x41"})", "malformed call: an invalid escape in a string ("},
        {"a bad number", R"({"id":5,"command":"x","args":{"a":01}})", "malformed call: ',' or '}' was expected ("},
        {"no command", R"({"id":5,"args":{}})", "malformed call: the command name must be a string"},
        // Numbers beyond a double, which the value reader refuses: in a command's arguments and in a payload.
        {"1e400", R"({"id":5,"command":"autostart_get","args":{"x":1e400}})",
         "malformed call: a number is out of the range of a double (byte 46 of 53)"},
        {"a huge exponent beside a sound argument", R"({"id":5,"command":"autostart_set","args":{"enabled":true,"x":1844E6704073709551615}})",
         "malformed call: a number is out of the range of a double (byte 61 of 84)"},
        {"in a payload", emit_of("[1,-2e308]"), "malformed call: a number is out of the range of a double (byte 75 of 84)"},
        {"a command that is not a string", R"({"id":5,"command":["x"]})",
         "malformed call: the command name must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = refusal_of(c.text);
        if (c.refusal.back() == '(') {
            EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal);
        } else {
            EXPECT_EQ(refusal, c.refusal);
        }
    }
    // One value over the bound: the call, id, command, args, event and payload array are six.
    std::string zeros;
    for (std::size_t i = 0; i + 6 < kMaxCallValues; ++i) zeros += i ? ",0" : "0";
    EXPECT_TRUE(take(emit_of("[" + zeros + "]")).call.has_value());
    EXPECT_EQ(refusal_of(emit_of("[" + zeros + ",0]")),
              "malformed call: 1048577 values, more than the 1048576 a call may have");
    // A command's arguments, which are built into values, have a tighter bound than an emit's payload.
    std::string members;
    for (std::size_t i = 0; i + 1 < kMaxCommandArgValues; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    const auto command_with = [](const std::string& args) {
        return "{\"id\":8,\"command\":\"autostart_set\",\"args\":{" + args + "}}";
    };
    EXPECT_TRUE(take(command_with(members)).call.has_value());
    EXPECT_EQ(refusal_of(command_with(members + ",\"x\":0")),
              "malformed call: the arguments hold 65537 values, more than the 65536 a command's arguments may have");
    EXPECT_TRUE(take(emit_of("[" + zeros.substr(0, 2 * kMaxCommandArgValues + 1) + "]")).call.has_value());

    // An emit's payload is counted in the characters a page counts (UTF-16 units): here each "\xf0\x9f\x98\x80" is
    // two.
    const std::size_t limit = shell::qt::kMaxEmitPayloadLength;
    EXPECT_TRUE(take(emit_of("\"" + std::string(limit - 2, 'x') + "\"")).call.has_value());
    EXPECT_EQ(refusal_of(emit_of("\"" + std::string(limit - 1, 'x') + "\"")),
              "malformed call: the payload has " + std::to_string(limit + 1) + " characters, more than the " +
                  std::to_string(limit) + " an emit's payload may have");
    std::string faces;
    for (std::size_t i = 0; i < (limit - 2) / 2; ++i) faces += "\xf0\x9f\x98\x80";
    EXPECT_TRUE(take(emit_of("\"" + faces + "\"")).call.has_value());
    EXPECT_EQ(refusal_of(emit_of("\"" + faces + "\xc3\xa9\"")),
              shell::qt::too_large_payload_refusal(limit + 1));

    // What cannot be answered is dropped without a word.
    for (const std::string& text : std::vector<std::string>{R"({"id":)", R"({"id":1.5,"command":"x"})", R"({"id":"1","command":"x"})",
                                   R"([1,2])", R"({"command":"x"})", R"({"id":99999999999999999999999,"command":"x"})",
                                   ""}) {
        Taken taken = take(text);
        EXPECT_FALSE(taken.call) << text;
        EXPECT_TRUE(taken.answers.empty()) << text;
    }
}

TEST(TakeCall, LogsATooDeepEmitWithItsEventQuotedShort) {
    Taken taken = take(emit_of(std::string(300, '[') + std::string(300, ']'), std::string(100, 'n')));
    ASSERT_EQ(taken.log.size(), 1u);
    EXPECT_EQ(taken.log[0], "event " + std::string(64, 'n') +
                                "... (100 bytes) from main dropped: nested deeper than 256 levels");
    ASSERT_EQ(taken.answers.size(), 1u);
    EXPECT_EQ(taken.answers[0].first, 7);
}

TEST(TakeCall, ReadsLoneSurrogatesAsReplacementCharacters) {
    const std::string replacement = "\xef\xbf\xbd";
    // In a payload (passed on as text), an event name and a command name alike.
    Taken payload = take(emit_of(R"("a\uD800b")"));
    ASSERT_TRUE(payload.call);
    EXPECT_EQ(*payload.call->payload, R"("a\uFFFDb")");
    EXPECT_EQ(shell::qt::read_payload(*payload.call->payload), "a" + replacement + "b");
    Taken event = take(emit_of("1", R"(e://\udc00x)"));
    ASSERT_TRUE(event.call);
    EXPECT_EQ(event.call->args["event"], "e://" + replacement + "x");
    Taken command = take(R"({"id":1,"command":"auto\ud83dstart_get"})");
    ASSERT_TRUE(command.call);
    EXPECT_EQ(command.call->command, "auto" + replacement + "start_get");
    // A pair is one character and stays; two high halves in a row are two lone ones; a lone half at the very end.
    EXPECT_EQ(*take(emit_of(R"(["\uD83D\uDE00","\uD800\uD800","\uDBFF\u0041","x\uDFFF"])")).call->payload,
              R"(["\uD83D\uDE00","\uFFFD\uFFFD","\uFFFD\u0041","x\uFFFD"])");
    // In a member name, and in the arguments of a command.
    Taken args = take(R"({"id":1,"command":"grant_web_app_origin","args":{"url":"\uDC00","\uD800":1}})");
    ASSERT_TRUE(args.call);
    EXPECT_EQ(args.call->args, Json({{"url", replacement}, {replacement, 1}}));
}

TEST(TakeCall, ReadsWideCallsAsTheyCame) {
    // 160,000 members: the order-keeping value type would look each one up linearly.
    std::string members;
    for (int i = 0; i < 160000; ++i) members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    Taken emit = take(emit_of("{" + members + "}"));
    ASSERT_TRUE(emit.call);
    EXPECT_EQ(*emit.call->payload, "{" + members + "}");
    EXPECT_EQ(shell::qt::read_payload(*emit.call->payload).size(), 160000u);
    // A command's arguments as wide as they may be: 65,535 members, the object itself counted.
    std::string command_members;
    for (std::size_t i = 0; i + 1 < kMaxCommandArgValues; ++i)
        command_members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    Taken command = take(R"({"id":1,"command":"autostart_set","args":{)" + command_members + "}}");
    ASSERT_TRUE(command.call);
    EXPECT_EQ(command.call->args.size(), kMaxCommandArgValues - 1);
    EXPECT_EQ(command.call->args["m65534"], 65534);
    // A million empty arrays.
    std::string arrays = "[]";
    for (int i = 1; i < 1000000; ++i) arrays += ",[]";
    EXPECT_EQ(*take(emit_of("[" + arrays + "]")).call->payload, "[" + arrays + "]");
}

TEST(TakeCall, AgreesWithTheValueReader) {
    // Whatever the scanner accepts, the value reader reads (after lone surrogates were rewritten); what it refuses
    // is not JSON, is nested too deep or holds too many values.
    const std::string texts[] = {
        R"({"id":1,"command":"x","args":{"a":[1.5e3,-0,0.25,1E+2,true,false,null,"\"\\\/\b\f\n\r\t\u00e9"]}})",
        "{\"id\":1,\"command\":\"\xe2\x82\xac\xf0\x9f\x98\x80\"}",
        " \t\r\n{ \"id\" : 1 , \"command\" : \"x\" } \n",
        R"({"id":1,"command":"x","args":{"a":-}})",
        R"({"id":1,"command":"x","args":{"a":1.}})",
        R"({"id":1,"command":"x","args":{"a":1e}})",
        R"({"id":1,"command":"x","args":{"a":tru}})",
        R"({"id":1,"command":"x","args":{"a":[1,]}})",
        R"({"id":1,"command":"x","args":{"a":{"b":1,}}})",
        R"({"id":1,"command":"x","args":{"a" 1}})",
        R"({"id":1,"command":"x","args":{1:1}})",
        R"({"id":1,"command":"x","args":"\u12"})",
        // Numbers at and beyond the range of a double, however they are written.
        R"({"id":1,"command":"x","args":{"a":[1.7976931348623157e308,-1.7976931348623157e308,1e-400,0e999999]}})",
        R"({"id":1,"command":"x","args":{"a":1e400}})",
        R"({"id":1,"command":"x","args":{"a":-1e400}})",
        R"({"id":1,"command":"x","args":{"a":1844E6704073709551615}})",
        R"({"id":1,"command":"x","args":{"a":1.7976931348623159e308}})",
        R"({"id":1,"command":"x","args":{"a":0.00017976931348623157e312}})",
        R"({"id":1,"command":"x","args":{"a":0.00017976931348623159e312}})",
        R"({"id":1,"command":"x","args":{"a":17976931348623157e292}})",
        R"({"id":1,"command":"x","args":{"a":1e99999999999999999999999999}})",
        R"({"id":1,"command":"x","args":{"a":1e-99999999999999999999999999}})",
        "{\"id\":1,\"command\":\"x\",\"args\":{\"a\":" + std::string(308, '9') + "}}",
        "{\"id\":1,\"command\":\"x\",\"args\":{\"a\":" + std::string(309, '9') + "}}",
        "{\"id\":1,\"command\":\"x\",\"args\":{\"a\":0." + std::string(5000, '0') + "1e5308}}",
        // Just below the point where a double rounds up to infinity, then just at it (DBL_MAX + half an ulp).
        "{\"id\":1,\"command\":\"x\",\"args\":{\"a\":179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791" + std::string(1000, '9') + "}}",
        "{\"id\":1,\"command\":\"x\",\"args\":{\"a\":179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792" + std::string(1000, '0') + "1}}",
    };
    for (std::string text : texts) {
        const std::string original = text;
        const auto scan = shell::qt::scan_call(text);
        const bool read = !Json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
        EXPECT_EQ(scan.error.empty(), read) << original << ": " << scan.error;
    }
}

TEST(CallId, FindsTheIdAsTakeCallDoes) {
    const std::pair<std::string, Json> cases[] = {
        {R"({"id":12,"command":"x"})", 12},
        {R"({"command":"x","args":{"id":3},"id":-4})", -4},
        {R"( {"id" : 5})", 5},
        {R"({"id":5,"id":6})", 5},  // the page interface's leading id
        {R"({"command":"x","id":"7"})", nullptr},
        {R"({"command":"x"})", nullptr},
        {"[1]", nullptr},
        {"{\"args\":" + std::string(300, '[') + std::string(300, ']') + ",\"id\":9}", 9},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(shell::qt::call_id(text), id) << text.substr(0, 40);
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
