#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/detached_process.h"
#include "common/launch_environment.h"
#include "common/log_limiter.h"
#include "common/thread_with_stack.h"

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
