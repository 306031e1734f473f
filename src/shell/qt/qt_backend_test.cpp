// The Qt shell's contract on a real display. The web engine starts once per process: ctest runs each test in a
// process of its own (run the binary by hand with --gtest_filter to pick one).
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "context/app_context_builder.h"
#include "shell/qt/loop_queue.h"
#include "shell/qt/qt_backend.h"

namespace {

using shell::Json;

// Each test needs an X display and skips without one; the context built here supplies the declared
// windows that the tests' setup walks through.
class QtBackendTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is not set)";
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);  // the sandbox refuses root
        auto built = context::build_app_context();
        ASSERT_TRUE(built.ok()) << built.error();
        context_ = std::move(*built);
    }
    context::AppContext context_;
};

// Logs its name when initialised, with " saw a window" added if a window labelled "main" already
// exists, so a bare name in the log shows the plugin ran before any window was created; with
// `fail` it logs first and then returns an error.
class RecordingPlugin : public shell::Plugin {
public:
    RecordingPlugin(std::string name, std::vector<std::string>& log, bool fail = false)
        : name_(std::move(name)), log_(log), fail_(fail) {}
    std::string name() const override { return name_; }
    shell::Status initialize(shell::App& app) override {
        log_.push_back(name_ + (app.has_window("main") ? " saw a window" : ""));
        if (fail_) return common::error("no program path");
        return {};
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    bool fail_;
};

// Two plugins and a setup hook; setup checks window state on the loop, then a detached thread asks
// questions through the same app and ends the run with code 7.
TEST_F(QtBackendTest, RunsPluginsThenSetupOnTheLoopAndAnswersFromAnyThread) {
    std::vector<std::string> log;
    shell::App* app_seen = nullptr;
    std::atomic<bool> listener_on_emitter{false};
    std::atomic<bool> task_off_loop{false};
    std::string checks;

    shell::Builder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("first", log))
        .plugin(std::make_unique<RecordingPlugin>("second", log))
        .setup([&](shell::App& app) -> shell::Status {
            app_seen = &app;
            log.push_back("setup");
            auto fail = [&](const std::string& what) { checks += what + "; "; };
            // Every declared window must answer as not visible when setup starts.
            for (const auto& decl : app.context().windows) {
                auto visible = app.is_visible(decl.label);
                if (!visible.ok() || *visible) fail(decl.label + " is not hidden at creation");
            }
            // An unknown label is refused with the text "<label> window not found", checked here
            // on the loop and again from the other thread.
            auto missing = app.set_size("nope", 1, 1);
            if (missing.ok() || missing.error() != "nope window not found") fail("unknown label accepted");
            if (!app.show("main").ok()) fail("show main");
            auto loop_thread = std::this_thread::get_id();
            // Records whether the handler ran on a thread other than the loop; the emit comes from
            // the detached thread below.
            app.listen("test://native", [&, loop_thread](const Json&) {
                listener_on_emitter = std::this_thread::get_id() != loop_thread;
            });
            // Records whether spawned work ran on a thread other than the loop.
            app.spawn_task([&, loop_thread] { task_off_loop = std::this_thread::get_id() != loop_thread; });
            // Another thread asks a question (it waits for the loop) and then ends the run.
            std::thread([&app, fail] {
                app.emit("test://native", 1);
                auto visible = app.is_visible("main");
                if (!visible.ok() || !*visible) fail("main is not visible after show");
                auto missing = app.is_visible("nope");
                if (missing.ok() || missing.error() != "nope window not found") fail("question on unknown label");
                // Ends the loop from a non-loop thread; run() then answers this code.
                app.exit(7);
            }).detach();
            return {};
        });
    auto code = builder.run(*new shell::QtBackend("shell-qt-test"), context_);
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 7);
    // Both plugins ran in order, neither saw "main", and setup came after them.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "setup"}));
    EXPECT_EQ(checks, "");
    EXPECT_TRUE(listener_on_emitter);
    EXPECT_TRUE(task_off_loop);
    ASSERT_NE(app_seen, nullptr);
    auto after = app_seen->is_visible("main");  // the loop has stopped: an answer, not a hang
    // A question asked once the loop has stopped must come back as an error rather than block.
    ASSERT_FALSE(after.ok());
}

// A failing setup hook still gives a successful run result, with exit code 101 and the hook's
// error printed on standard error.
TEST_F(QtBackendTest, ASetupErrorEndsTheRunWith101) {
    shell::Builder builder;
    builder.setup([](shell::App&) -> shell::Status { return common::error("tray icon failed"); });
    testing::internal::CaptureStderr();
    auto code = builder.run(*new shell::QtBackend("shell-qt-test"), context_);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 101);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: tray icon failed"), std::string::npos)
        << err;
}

// A failing plugin makes run() itself an error that names the plugin and its message.
TEST_F(QtBackendTest, APluginFailureIsAnErrorBeforeAnyWindowExists) {
    std::vector<std::string> log;
    bool setup_ran = false;
    shell::Builder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("single-instance", log))
        .plugin(std::make_unique<RecordingPlugin>("autostart", log, /*fail=*/true))
        .plugin(std::make_unique<RecordingPlugin>("updater", log))
        .setup([&](shell::App&) -> shell::Status {
            setup_ran = true;
            return {};
        });
    auto code = builder.run(*new shell::QtBackend("shell-qt-test"), context_);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), "plugin autostart failed to initialise: no program path");
    // Plugins after the failing one are never initialised, and no entry mentions a window, since
    // none existed yet.
    EXPECT_EQ(log, (std::vector<std::string>{"single-instance", "autostart"}));
    // Setup never runs after a plugin failure.
    EXPECT_FALSE(setup_ran);
}

}  // namespace
