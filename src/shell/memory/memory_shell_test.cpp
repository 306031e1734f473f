/*
 * Tests for the in-memory shell and its backend. Window calls made from any thread are posted to
 * one event loop and recorded in order. Questions wait for that loop, and failures can be injected
 * per window and operation. Page events go to a single worker, while native emits run on the
 * caller's thread. Commands reach the handler on the loop. The backend runs plug-ins, then
 * windows, then setup, and returns the exit code.
 */
#include "shell/memory/memory_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace shell::memory {
namespace {

using ::testing::ElementsAre;

// Two window declarations that every test builds on: "main" with a size, and "voice-overlay" kept
// on top. The label texts are what the expectations below refer to.
context::AppContext two_windows() {
    context::AppContext ctx;
    ctx.product.identifier = "test.memory.shell";
    context::WindowDecl main;
    main.label = "main";
    main.width = 1200;
    main.height = 800;
    context::WindowDecl overlay;
    overlay.label = "voice-overlay";
    overlay.always_on_top = true;
    ctx.windows = {main, overlay};
    return ctx;
}

// The joined thread posts five changes. flush() lets the loop carry them out, so operations() is
// the complete record and the window's final state follows from the last change of each kind.
TEST(MemoryApp, ChangesFromOtherThreadsAreCarriedOutByTheLoopInOrder) {
    MemoryApp app(two_windows());
    app.create_windows();
    std::thread other([&] {
        EXPECT_TRUE(app.show("main").ok());
        EXPECT_TRUE(app.set_position("main", 10, -20).ok());
        EXPECT_TRUE(app.set_size("main", 640, 480).ok());
        EXPECT_TRUE(app.hide("main").ok());
        EXPECT_TRUE(app.show("main").ok());
    });
    other.join();
    app.flush();
    // Arguments are recorded as text: a position as "x,y" (10,-20 gives "10,-20") and a size as
    // "wxh" (640,480 gives "640x480").
    EXPECT_THAT(app.operations(), ElementsAre(Operation{"main", "show", ""}, Operation{"main", "set_position", "10,-20"},
                                              Operation{"main", "set_size", "640x480"}, Operation{"main", "hide", ""},
                                              Operation{"main", "show", ""}));
    auto main = app.window("main");
    ASSERT_TRUE(main);
    // The second show comes after the hide, so the window ends visible.
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(main->x, 10);
    EXPECT_EQ(main->height, 480);
}

// A question must be answered after every earlier posted change. Asked from inside run_on_loop, it
// must be answered there without waiting on the loop it already runs on.
TEST(MemoryApp, QuestionsWaitForTheLoopFromAnyThreadAndOnTheLoopItself) {
    MemoryApp app(two_windows());
    app.create_windows();
    ASSERT_TRUE(app.show("main").ok());
    auto from_test = app.is_visible("main");  // posted show is done before the question is answered
    ASSERT_TRUE(from_test.ok());
    EXPECT_TRUE(*from_test);
    std::optional<bool> on_loop;
    app.run_on_loop([&] { on_loop = app.is_visible("voice-overlay").value(); });
    // The overlay was never shown, so the answer taken on the loop is false.
    EXPECT_EQ(on_loop, false);
}

// An unknown label answers "<label> window not found". fail() makes one operation on one window
// answer the given text.
TEST(MemoryApp, UnknownLabelsAndInjectedFailuresAnswerTheirTexts) {
    MemoryApp app(two_windows());
    app.create_windows();
    struct Case {
        std::function<Status()> call;
        std::string text;
    };
    app.fail("main", WindowOp::Show, "show refused");
    std::vector<Case> cases = {
        {[&] { return app.show("map-window"); }, "map-window window not found"},
        {[&] { return app.hide("nope"); }, "nope window not found"},
        {[&] { return app.set_focus("layout-editor"); }, "layout-editor window not found"},
        {[&] { return app.show("main"); }, "show refused"},
    };
    for (const auto& c : cases) {
        auto status = c.call();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.text);
    }
    // An injected Show failure does not touch is_visible on "main"; it fails only after its own
    // IsVisible injection.
    EXPECT_EQ(app.is_visible("nope").error(), "nope window not found");
    app.fail("main", WindowOp::IsVisible, "no answer");
    EXPECT_EQ(app.is_visible("main").error(), "no answer");
}

// A native emit calls matching listeners on the emitting thread before emit returns. Page emits
// are delivered later, in sending order, all from one thread, and never to listeners limited to
// native senders.
TEST(MemoryApp, NativeEmitsRunListenersOnTheEmittingThreadPageEmitsOnOneWorkerInOrder) {
    MemoryApp app(two_windows());
    std::vector<int> heard;
    std::mutex mutex;
    std::set<std::thread::id> page_threads;
    std::thread::id native_thread;
    app.listen("n://x", [&](const Json&) { native_thread = std::this_thread::get_id(); }, EventSenders::NativeOnly);
    app.listen("p://x", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        heard.push_back(payload.get<int>());
        page_threads.insert(std::this_thread::get_id());
    }, EventSenders::Any);
    bool native_only_heard_page = false;
    app.listen("p://x", [&](const Json&) { native_only_heard_page = true; }, EventSenders::NativeOnly);
    app.emit("n://x", nullptr);
    EXPECT_EQ(native_thread, std::this_thread::get_id());
    // Fifty page events from "main" with payloads 0 to 49. After flush the Any listener must hold
    // them in that exact order, and page_threads must hold a single id.
    for (int i = 0; i < 50; ++i) app.page_emit("main", "p://x", i);
    app.flush();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(page_threads.size(), 1u);
    EXPECT_FALSE(native_only_heard_page);
    // Every page event is also recorded together with the label of the window that sent it.
    EXPECT_EQ(app.page_events_named("p://x").size(), 50u);
    EXPECT_EQ(app.page_events_named("p://x")[0].from, "main");
}

// The handler reads `self`, which is set after construction but before the first invoke, so it is
// valid whenever the handler runs.
TEST(MemoryApp, CommandsReachTheHandlerOnTheLoopAndAnswerOnce) {
    AppSpec spec;
    std::atomic<bool> on_loop{false};
    MemoryApp* self = nullptr;
    spec.command_handler = [&](App& app, CommandCall call) {
        on_loop = self->on_loop_thread();
        if (call.command == "echo") {
            call.respond.resolve(call.args);
            // A second answer on the same respond is ignored: invoke still reports the first
            // resolve.
            call.respond.reject("late");  // dropped
            return true;
        }
        if (call.command == "later") {
            // The copied respond answers later from a task, and invoke waits until that happens.
            app.spawn_task([respond = call.respond] { respond.resolve("from a task"); });
            return true;
        }
        // Returning false means the command was not handled, which invoke reports as "Command
        // <name> not found".
        return false;
    };
    MemoryApp app(two_windows(), std::move(spec));
    self = &app;
    auto echo = app.invoke("main", "echo", Json{{"a", 1}});
    EXPECT_TRUE(echo.ok);
    EXPECT_EQ(echo.value, (Json{{"a", 1}}));
    EXPECT_TRUE(on_loop);
    EXPECT_EQ(app.invoke("main", "later").value, "from a task");
    auto missing = app.invoke("main", "nothing");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Command nothing not found");
    // Once the check refuses the overlay, the same command answers the ACL refusal text instead of
    // running.
    app.set_permission_check([](const std::string& window, const std::string&) { return window != "voice-overlay"; });
    EXPECT_EQ(app.invoke("voice-overlay", "echo").value, "Command echo not allowed by ACL");
}

// Each handler sees the close request. A handler that calls prevent_close keeps the window.
// Otherwise the window is removed, and later calls on it answer "not found".
TEST(MemoryApp, AnUnpreventedCloseDestroysTheWindow) {
    AppSpec spec;
    std::vector<std::string> seen;
    spec.window_event_handlers.push_back([&](App&, const std::string& label, WindowEvent& event) {
        seen.push_back(label + ":" + std::to_string(static_cast<int>(event.kind())));
        if (label == "main") event.prevent_close();
    });
    MemoryApp app(two_windows(), std::move(spec));
    app.create_windows();
    EXPECT_TRUE(app.window_event("main", WindowEventKind::CloseRequested));
    EXPECT_TRUE(app.has_window("main"));
    EXPECT_FALSE(app.window_event("voice-overlay", WindowEventKind::CloseRequested));
    EXPECT_FALSE(app.has_window("voice-overlay"));
    EXPECT_EQ(app.show("voice-overlay").error(), "voice-overlay window not found");
    // Kinds are printed as numbers: 0 is the close request sent to both windows, and only the
    // closed overlay gets a further event of kind 5.
    EXPECT_THAT(seen, ElementsAre("main:0", "voice-overlay:0", "voice-overlay:5"));
}

// Before create_tray, a click reports false. Item texts can be changed from another thread, and
// click callbacks run on the loop thread.
TEST(MemoryApp, TrayIsRecordedAndClicksRunOnTheLoop) {
    MemoryApp app(two_windows());
    EXPECT_FALSE(app.click_tray("x"));
    std::vector<std::string> clicks;
    TrayMenu menu;
    menu.items = {TrayItem{"a", "A"}, TrayItem{"b", "B", false}};
    ASSERT_TRUE(app.create_tray(menu, [&](const std::string& id) {
        EXPECT_TRUE(app.on_loop_thread());
        clicks.push_back(id);
    }).ok());
    std::thread([&] { EXPECT_TRUE(app.set_tray_item_text("b", "B2").ok()); }).join();
    EXPECT_TRUE(app.click_tray("a"));
    // Item "b" is at index 1, so the text change from the other thread shows there.
    EXPECT_EQ(app.tray()->menu.items[1].text, "B2");
    EXPECT_THAT(clicks, ElementsAre("a"));

    MemoryApp failing(two_windows());
    // fail_tray makes the next create_tray answer the given text, even with no click callback.
    failing.fail_tray("no tray today");
    EXPECT_EQ(failing.create_tray(menu, nullptr).error(), "no tray today");
}

// Records the plug-in's name when it is initialized, plus "+window" if "main" already exists then,
// and fails with "<name> failed" when asked to.
struct RecordingPlugin : Plugin {
    RecordingPlugin(std::string name, std::vector<std::string>& order, bool fails = false)
        : name_(std::move(name)), order_(order), fails_(fails) {}
    std::string name() const override { return name_; }
    Status initialize(App& app) override {
        order_.push_back(name_ + (app.has_window("main") ? "+window" : ""));
        if (fails_) return common::error(name_ + " failed");
        return {};
    }
    std::string name_;
    std::vector<std::string>& order_;
    bool fails_;
};

// run() blocks, so it runs on its own thread. wait_until_running hands back the app once it is up,
// and exit(7) makes run return 7. Plug-ins are initialized in order before windows exist; setup
// comes after.
TEST(MemoryBackend, PluginsInOrderBeforeWindowsThenSetupThenExitCode) {
    std::vector<std::string> order;
    Builder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("one", order))
        .plugin(std::make_unique<RecordingPlugin>("two", order))
        .setup([&](App& app) -> Status {
            order.push_back(app.has_window("main") ? "setup+window" : "setup");
            return {};
        });
    MemoryBackend backend;
    Result<int> result = common::error("not run");
    std::thread runner([&] { result = builder.run(backend, two_windows()); });
    MemoryApp* app = backend.wait_until_running();
    ASSERT_NE(app, nullptr);
    app->exit(7);
    runner.join();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, 7);
    EXPECT_THAT(order, ElementsAre("one", "two", "setup+window"));
}

// The first failing plug-in stops the run, and its text is returned as the error, so "two" never
// starts. A failing setup still returns a result: exit code 101, with the reason written to
// stderr.
TEST(MemoryBackend, PluginFailureIsReturnedAndSetupFailureEndsWith101) {
    std::vector<std::string> order;
    {
        Builder builder;
        builder.plugin(std::make_unique<RecordingPlugin>("one", order, true))
            .plugin(std::make_unique<RecordingPlugin>("two", order));
        MemoryBackend backend;
        auto result = builder.run(backend, two_windows());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "one failed");
        EXPECT_THAT(order, ElementsAre("one"));
    }
    {
        Builder builder;
        builder.setup([](App&) -> Status { return common::error("tray broke"); });
        MemoryBackend backend;
        testing::internal::CaptureStderr();
        auto result = builder.run(backend, two_windows());
        auto err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(*result, 101);
        EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: tray broke\n");
    }
}

}  // namespace
}  // namespace shell::memory
