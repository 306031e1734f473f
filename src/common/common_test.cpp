#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/detached_process.h"
#include "common/launch_environment.h"
#include "common/log_limiter.h"
#include "common/thread_with_stack.h"
#include "common/utf8.h"

namespace fs = std::filesystem;

TEST(AtomicFile, WritesWholeFileAndCreatesFolders) {
    fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto path = dir / "a" / "b" / "file.json";
    ASSERT_TRUE(common::write_file_atomically(path, "first").ok());
    ASSERT_TRUE(common::write_file_atomically(path, "second").ok());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "second");
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, RefusesWhenTheFolderCannotBeMade) {
    auto status = common::write_file_atomically("/proc/self/nope/file", "x");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("/proc/self/nope"), std::string::npos);
}

// What the program replaces in its own environment after the start stays out of the programs it starts.
TEST(LaunchEnvironment, ProgramsStartedLaterGetTheEnvironmentAsItWasKept) {
    ::setenv("COMMON_TEST_HOME", "/the/user's/home", 1);
    ::unsetenv("COMMON_TEST_ADDED");
    common::keep_launch_environment();
    ::setenv("COMMON_TEST_HOME", "/replaced", 1);
    ::setenv("COMMON_TEST_ADDED", "added", 1);
    common::keep_launch_environment();  // only the first call keeps
    EXPECT_EQ(common::launch_variable("COMMON_TEST_HOME"), "/the/user's/home");
    EXPECT_EQ(common::launch_variable("COMMON_TEST_ADDED"), std::nullopt);
    EXPECT_EQ(common::launch_variable("COMMON_TEST"), std::nullopt);  // a prefix is not a name

    const auto out = std::filesystem::temp_directory_path() / ("launch-env-" + std::to_string(::getpid()));
    ASSERT_TRUE(common::spawn_detached({"sh", "-c", "env > \"$0.part\" && mv \"$0.part\" \"$0\"", out.string()}).ok());
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) ::usleep(10000);
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove(out);
    EXPECT_NE(text.str().find("COMMON_TEST_HOME=/the/user's/home\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("COMMON_TEST_ADDED"), std::string::npos) << text.str();
}

// A started program gets /dev/null as standard input, our standard output and error, and nothing else: not a
// descriptor we opened without close-on-exec (the web engine and the toolkit open many).
TEST(StartProgram, TheChildGetsDescriptorsZeroToTwoOnly) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::dup2(ends[0], 100), 100);  // inheritable
    const auto out = std::filesystem::temp_directory_path() / ("start-program-" + std::to_string(::getpid()));
    const std::string script =
        "exec > \"$0.part\" && readlink /proc/$$/fd/0 && ls /proc/$$/fd && mv \"$0.part\" \"$0\"";
    for (auto lookup : {common::ProgramLookup::AsGiven, common::ProgramLookup::SearchPath}) {
        const auto started =
            common::start_program({lookup == common::ProgramLookup::AsGiven ? "/bin/sh" : "sh", "-c", script,
                                   out.string()},
                                  lookup);
        ASSERT_EQ(started.error, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
        std::ifstream file(out);
        std::stringstream text;
        text << file.rdbuf();
        std::filesystem::remove(out);
        EXPECT_EQ(text.str(), "/dev/null\n0\n1\n2\n");
    }
    ::close(100);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(common::start_program({"/no/such/program"}, common::ProgramLookup::AsGiven).error, ENOENT);
}

TEST(ThreadWithStack, RunsWithTheRequestedStack) {
    std::size_t stack = 0;
    auto status = common::run_on_thread_with_stack("ctx-builder", 8u << 20, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(status.ok());
    EXPECT_GE(stack, 8u << 20);
}

TEST(LogLimiter, LetsAFewLinesThroughPerWindowAndCountsTheRest) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    common::LogLimiter limiter(3, 1s, [&] { return now; });
    struct Step {
        std::chrono::milliseconds advance;
        bool write;
        std::uint64_t left_out;
    };
    const Step steps[] = {
        {0ms, true, 0},   {10ms, true, 0},  {10ms, true, 0},  // the window's three lines
        {10ms, false, 0}, {500ms, false, 0},                  // left out
        {470ms, true, 2},                                     // a new window: first the count of the two
        {0ms, true, 0},   {0ms, true, 0},   {0ms, false, 0},
        {5s, true, 1},  // a quiet spell changes nothing but the window
    };
    int i = 0;
    for (const auto& step : steps) {
        now += step.advance;
        const auto admission = limiter.admit();
        EXPECT_EQ(admission.write, step.write) << "step " << i;
        EXPECT_EQ(admission.left_out, step.left_out) << "step " << i;
        ++i;
    }
}

// One decoder, with the rule for what is not well-formed given by the caller: each case gives the code points read
// under each rule.
TEST(Utf8, DecodesByTheCallersRuleForBadBytes) {
    using common::Utf8Errors;
    struct Case {
        const char* what;
        std::string text;
        std::u32string each_byte;  // ReplaceEachByte
        std::u32string skipped;    // SkipBadSequence
    };
    const std::vector<Case> cases = {
        {"ASCII", "ab", U"ab", U"ab"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600",
         U"\u00E9\u20AC\U0001F600"},
        {"a real U+FFFD", "\xEF\xBF\xBD", U"\uFFFD", U"\uFFFD"},
        {"a byte that starts nothing", "a\xFF" "b", U"a\uFFFDb", U"ab"},
        {"a lone continuation byte", "\x80", U"\uFFFD", U""},
        {"a sequence cut short", "\xE2\x82" "a", U"\uFFFD\uFFFDa", U"a"},
        {"a sequence cut short at the end", "\xF0\x9F\x98", U"\uFFFD\uFFFD\uFFFD", U""},
        {"an overlong form", "\xC0\xAF", U"\uFFFD\uFFFD", U""},
        {"an overlong three-byte form", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", U""},
        {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", U""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", U""},
        {"a lead byte past F4", "\xF5\x80", U"\uFFFD\uFFFD", U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::decode_utf8(c.text, Utf8Errors::ReplaceEachByte), c.each_byte) << c.what;
        EXPECT_EQ(common::decode_utf8(c.text, Utf8Errors::SkipBadSequence), c.skipped) << c.what;
        const bool valid = c.each_byte == c.skipped;
        EXPECT_EQ(common::is_valid_utf8(c.text), valid) << c.what;
        if (valid) {
            EXPECT_EQ(common::encode_utf8(c.each_byte), c.text) << c.what;
            EXPECT_EQ(common::to_valid_utf8(c.text, Utf8Errors::ReplaceEachByte), c.text) << c.what;
        } else {
            EXPECT_EQ(common::to_valid_utf8(c.text, Utf8Errors::ReplaceEachByte), common::encode_utf8(c.each_byte))
                << c.what;
        }
    }
    // A skipped sequence is one piece: its lead and the continuation bytes that could still belong to it.
    EXPECT_EQ(common::to_valid_utf8("\xE2\x82" "a\xF0\x9F\x98", Utf8Errors::SkipBadSequence),
              "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
    EXPECT_EQ(common::to_valid_utf8("\xED\xA0\x80", Utf8Errors::SkipBadSequence),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// White space at either end goes, decoded as Unicode; a byte that is not valid text is not white space, and a
// sequence that only ends like a space is not one.
TEST(Utf8, TrimsUnicodeWhiteSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\n", ""},
        {"\xE3\x80\x80TheMorrin\xC2\xA0\xE2\x80\x8A", "TheMorrin"},
        {" a b ", "a b"},
        {"\xC2\x85x\xE2\x80\xAF", "x"},
        {"\xFF x \xFF", "\xFF x \xFF"},
        {"x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},  // U+2000 and a stray continuation byte
        {"x\x80\x80", "x\x80\x80"},
        {"\xE2\x80x", "\xE2\x80x"},
        {"\xE2\x80\x8B x", "\xE2\x80\x8B x"},  // U+200B is not white space
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(common::trim_unicode_white_space(text), trimmed) << text;
}

TEST(Utf8, WhiteSpaceIsUnicodes) {
    for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'})
        EXPECT_TRUE(common::is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E'})
        EXPECT_FALSE(common::is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
}
