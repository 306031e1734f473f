/*
 * Tests for the command dispatcher, in two layers. The direct tests call find_command,
 * dispatch_command and describe_json_value with three helpers: a TaskQueueApp that holds spawned
 * tasks until the test runs them, a Recorder that keeps every answer in arrival order, and
 * RecordingBodies that log which body ran and with which arguments. Each case builds a fresh app,
 * recorder and bodies, so counts start at zero. The in-shell tests send calls through a MemoryApp
 * guarded by the built-in permission table, which covers ACL refusals and the event loop. The last
 * test runs the credential bodies on a CallWorker with a 1 s limit.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/memory/memory_shell.h"
#include "shell/memory/null_app.h"
#include "shell/permissions.h"

namespace {

using lib::CommandBodies;
using lib::Json;

// Just enough of an App for the dispatcher: tasks are queued and run by the test.
class TaskQueueApp : public shell::testing::NullApp {
public:
    // Holding the task lets a test check that a task command has not answered yet and that nothing
    // was spawned for event-loop commands.
    void spawn_task(std::function<void()> work) override { tasks.push_back(std::move(work)); }

    // Tasks run first in, first out. The loop checks the queue again after each task, so a task
    // that spawns another one is also run before this returns.
    void run_tasks() {
        while (!tasks.empty()) {
            // The task is moved out before pop_front, so it is no longer in the deque when it runs
            // and may push new tasks without disturbing the loop.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }

    // Public so that tests can read how many tasks are pending: zero after an event-loop command,
    // one after update_check.
    std::deque<std::function<void()>> tasks;
};

struct Answer {
    bool ok;
    Json value;
};

struct Recorder {
    std::vector<Answer> answers;
    // The responder keeps a pointer to this Recorder, so the Recorder must outlive every call made
    // with it. Each answer is appended, so answers[i] is the i-th answer delivered.
    shell::Responder responder() {
        return shell::Responder([this](bool ok, Json value) { answers.push_back({ok, std::move(value)}); });
    }
};

// Every direct call comes from the "main" window. bytes marks the payload as raw bytes, which
// commands that take a key must refuse.
shell::CommandCall make_call(Recorder& recorder, std::string command, Json args, bool bytes = false) {
    return shell::CommandCall{"main", std::move(command), std::move(args), bytes, recorder.responder()};
}

// Bodies that record what they were given and answer it back.
struct RecordingBodies {
    // Names of the bodies that ran, in call order. Tests compare this list against the expected
    // single command, or require it to stay empty after a refusal.
    std::vector<std::string> calls;
    std::optional<bool> enabled;
    std::optional<std::string> text;
    std::optional<std::int64_t> number;

    // Every closure captures this, so these RecordingBodies must outlive any CommandBodies built
    // here, including the copy that memory_app keeps.
    CommandBodies make() {
        CommandBodies b;
        // Builds a body that records the given name and answers null. It covers the commands whose
        // only effect a test checks is that they ran.
        auto named = [this](const char* name) {
            return [this, name](shell::App&) -> lib::BodyResult {
                calls.push_back(name);
                return Json(nullptr);
            };
        };
        b.update_check = [this](shell::App&) -> lib::BodyResult {
            calls.push_back("update_check");
            // The object is answered as given, so tests can read fields of the page's answer back.
            return Json{{"currentVersion", "0.1.6"}, {"available", nullptr}};
        };
        b.update_download = named("update_download");
        b.autostart_get = [this](shell::App&) -> lib::BodyResult {
            calls.push_back("autostart_get");
            return Json(true);
        };
        b.autostart_set = [this](shell::App&, bool on) -> lib::BodyResult {
            calls.push_back("autostart_set");
            enabled = on;
            return Json(nullptr);
        };
        b.open_map_window = named("open_map_window");
        b.hide_map_window = named("hide_map_window");
        b.restore_game_focus = [this]() -> lib::BodyResult {
            calls.push_back("restore_game_focus");
            return Json(nullptr);
        };
        b.grant_web_app_origin = [this](shell::App&, const std::string& url) -> lib::BodyResult {
            calls.push_back("grant_web_app_origin");
            text = url;
            // A fixed answer that differs from the url sent, so a test can tell that the page gets
            // the body's result and not its argument.
            return Json("https://example.com");
        };
        b.start_companion_login = [this](shell::App&, const std::string& url) -> lib::BodyResult {
            calls.push_back("start_companion_login");
            text = url;
            return Json(nullptr);
        };
        b.save_companion_credential = [this](const std::string& token, std::int64_t at,
                                             std::stop_token) -> lib::BodyResult {
            calls.push_back("save_companion_credential");
            text = token;
            number = at;
            return Json(nullptr);
        };
        b.load_companion_credential = [this](std::stop_token) -> lib::BodyResult {
            calls.push_back("load_companion_credential");
            return Json(nullptr);
        };
        b.clear_companion_credential = [this](std::stop_token) -> lib::BodyResult {
            calls.push_back("clear_companion_credential");
            return Json(nullptr);
        };
        b.open_layout_editor_window = named("open_layout_editor_window");
        b.close_layout_editor_window = named("close_layout_editor_window");
        return b;
    }
};

// All 14 names, one per Command value. MatchesEveryNameExactly relies on command_name undoing
// find_command for each of them.
const std::vector<std::string> kAllCommands = {
    "update_check",          "update_download",           "autostart_get",
    "autostart_set",         "open_map_window",           "hide_map_window",
    "restore_game_focus",    "grant_web_app_origin",      "start_companion_login",
    "save_companion_credential", "load_companion_credential", "clear_companion_credential",
    "open_layout_editor_window", "close_layout_editor_window",
};

TEST(FindCommand, MatchesEveryNameExactly) {
    for (const auto& name : kAllCommands) {
        auto found = lib::find_command(name);
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(lib::command_name(*found), name);
    }
}

TEST(FindCommand, RefusesNearMisses) {
    // Each near miss differs from a real name by case, one added or removed byte, a surrounding
    // space, or one changed character at either end. The empty string and a name with a plugin
    // prefix are also refused.
    const std::vector<std::string> near = {
        "Update_check", "update_check ", " update_check", "update_chec", "update_checkk", "UPDATE_CHECK", "",
        "autostart_xet", "autostart_gex", "open_map_windox", "xlear_companion_credential",
        "clear_companion_credentiaL", "close_layout_editor_windox", "plugin:window|show",
    };
    for (const auto& name : near) EXPECT_FALSE(lib::find_command(name).has_value()) << '"' << name << '"';
    // The view is 13 bytes: "update_check" plus a trailing NUL. The length check sees 13 against
    // 12 and refuses it before any bytes are compared.
    EXPECT_FALSE(lib::find_command(std::string_view("update_check\0", 13)).has_value());
}

TEST(Dispatch, UnknownNameIsNotHandledAndNotAnswered) {
    TaskQueueApp app;
    Recorder rec;
    RecordingBodies bodies;
    // Near-miss names make dispatch_command return false and send no answer, so the shell can
    // answer them itself.
    EXPECT_FALSE(lib::dispatch_command(app, make_call(rec, "Update_check", Json::object()), bodies.make()));
    EXPECT_FALSE(lib::dispatch_command(app, make_call(rec, "update_check ", Json::object()), bodies.make()));
    EXPECT_TRUE(rec.answers.empty());
    EXPECT_TRUE(app.tasks.empty());
}

// One refusal: the command, its arguments, whether the payload is bytes, and the exact error text
// the page must get.
struct RefusalCase {
    const char* command;
    Json args;
    bool bytes;
    const char* expected;
};

TEST(Dispatch, RefusesArgumentsWithExactTexts) {
    // When a command takes several keys, the first bad key in declaration order is reported. With
    // token 5 and expiresAtMs "x", only token is named. Null, an array or a string as the whole
    // argument counts as a missing key. Floats keep their printed form, so 2.0 stays "2.0" and
    // 1e300 becomes "1e+300". 9223372036854775808 is one above the signed 64-bit maximum and is
    // refused as an invalid value, not as an invalid type.
    const std::vector<RefusalCase> cases = {
        {"autostart_set", {{"enabled", "true"}}, false,
         "invalid args `enabled` for command `autostart_set`: invalid type: string \"true\", expected a boolean"},
        {"autostart_set", Json::object(), false,
         "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
        {"autostart_set", Json(nullptr), false,
         "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
        {"autostart_set", Json::array({true}), false,
         "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
        {"autostart_set", Json("enabled"), false,
         "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
        {"autostart_set", {{"enabled", nullptr}}, false,
         "invalid args `enabled` for command `autostart_set`: invalid type: null, expected a boolean"},
        {"autostart_set", {{"enabled", 1}}, false,
         "invalid args `enabled` for command `autostart_set`: invalid type: integer `1`, expected a boolean"},
        {"autostart_set", {{"Enabled", true}}, false,
         "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
        {"autostart_set", {{"enabled", true}}, true,
         "invalid args `enabled` for command `autostart_set`: command autostart_set expected a value for key enabled "
         "but the IPC call used a bytes payload"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", 1.5}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: invalid type: floating point `1.5`, "
         "expected i64"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", 2.0}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: invalid type: floating point `2.0`, "
         "expected i64"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", Json::parse("18446744073709551615")}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: invalid value: integer "
         "`18446744073709551615`, expected i64"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", Json::parse("9223372036854775808")}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", "5"}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: invalid type: string \"5\", "
         "expected i64"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", nullptr}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: invalid type: null, expected i64"},
        {"save_companion_credential", {{"token", "t"}}, false,
         "invalid args `expiresAtMs` for command `save_companion_credential`: command save_companion_credential "
         "missing required key expiresAtMs"},
        {"save_companion_credential", Json::object(), false,
         "invalid args `token` for command `save_companion_credential`: command save_companion_credential missing "
         "required key token"},
        {"save_companion_credential", {{"token", 5}, {"expiresAtMs", "x"}}, false,
         "invalid args `token` for command `save_companion_credential`: invalid type: integer `5`, expected a "
         "string"},
        {"save_companion_credential", {{"token", Json::array()}, {"expiresAtMs", 1}}, false,
         "invalid args `token` for command `save_companion_credential`: invalid type: sequence, expected a string"},
        {"save_companion_credential", {{"token", Json::object()}, {"expiresAtMs", 1}}, false,
         "invalid args `token` for command `save_companion_credential`: invalid type: map, expected a string"},
        {"save_companion_credential", {{"token", false}, {"expiresAtMs", 1}}, false,
         "invalid args `token` for command `save_companion_credential`: invalid type: boolean `false`, expected a "
         "string"},
        {"save_companion_credential", {{"token", -3}, {"expiresAtMs", 1}}, false,
         "invalid args `token` for command `save_companion_credential`: invalid type: integer `-3`, expected a "
         "string"},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", 1}}, true,
         "invalid args `token` for command `save_companion_credential`: command save_companion_credential expected a "
         "value for key token but the IPC call used a bytes payload"},
        {"grant_web_app_origin", Json::object(), false,
         "invalid args `url` for command `grant_web_app_origin`: command grant_web_app_origin missing required key "
         "url"},
        {"autostart_set", {{"enabled", "a\"b\\c\nd\te\x01"}}, false,
         "invalid args `enabled` for command `autostart_set`: invalid type: string \"a\\\"b\\\\c\\nd\\te\\u{1}\", "
         "expected a boolean"},
        {"start_companion_login", {{"login_url", "https://example.com"}}, false,
         "invalid args `loginUrl` for command `start_companion_login`: command start_companion_login missing "
         "required key loginUrl"},
        {"start_companion_login", {{"loginUrl", 1e300}}, false,
         "invalid args `loginUrl` for command `start_companion_login`: invalid type: floating point `1e+300`, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        // A fresh app, recorder and bodies for each case, so the answer count and the body log
        // reflect only this case.
        Json args = c.args;
        TaskQueueApp app;
        Recorder rec;
        RecordingBodies bodies;
        EXPECT_TRUE(lib::dispatch_command(app, make_call(rec, c.command, args, c.bytes), bodies.make()));
        ASSERT_EQ(rec.answers.size(), 1u) << c.expected;
        EXPECT_FALSE(rec.answers[0].ok);
        EXPECT_EQ(rec.answers[0].value, Json(c.expected));
        // A refusal must answer without running the body, so the calls log stays empty.
        EXPECT_TRUE(bodies.calls.empty()) << "body ran for " << c.expected;
    }
}

TEST(Dispatch, IntegerBoundsReachTheBody) {
    // The exact signed 64-bit limits are accepted, and "-0" parses to 0. Only values above
    // INT64_MAX are refused, as the refusal test shows.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"-1", -1},
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"1700000000000", 1700000000000},
    };
    for (const auto& [text, expected] : cases) {
        TaskQueueApp app;
        Recorder rec;
        RecordingBodies bodies;
        Json args = {{"token", "abc"}, {"expiresAtMs", Json::parse(text)}};
        // RecordingBodies sets no credential_worker, so the save body runs inside the handler and
        // its answer is already recorded when this returns.
        ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, "save_companion_credential", args), bodies.make()));
        ASSERT_EQ(rec.answers.size(), 1u);
        EXPECT_TRUE(rec.answers[0].ok) << text << ": " << rec.answers[0].value;
        EXPECT_EQ(bodies.number, expected) << text;
        EXPECT_EQ(bodies.text, "abc");
    }
}

TEST(Dispatch, EventLoopCommandsAnswerBeforeReturning) {
    struct Case {
        std::string command;
        Json args;
        Json answer;
    };
    // Every command except the two update commands, each with valid arguments. Each must answer
    // once before dispatch_command returns and spawn no task. The url with surrounding spaces
    // still gets the body's fixed answer.
    const std::vector<Case> cases = {
        {"autostart_get", Json::object(), true},
        {"autostart_set", {{"enabled", false}}, nullptr},
        {"open_map_window", Json::object(), nullptr},
        {"hide_map_window", Json::object(), nullptr},
        {"restore_game_focus", Json::object(), nullptr},
        {"grant_web_app_origin", {{"url", " https://example.com/x "}}, "https://example.com"},
        {"start_companion_login", {{"loginUrl", "https://example.com/login"}}, nullptr},
        {"save_companion_credential", {{"token", "t"}, {"expiresAtMs", 5}}, nullptr},
        {"load_companion_credential", Json::object(), nullptr},
        {"clear_companion_credential", Json::object(), nullptr},
        {"open_layout_editor_window", Json::object(), nullptr},
        {"close_layout_editor_window", Json::object(), nullptr},
    };
    for (const auto& c : cases) {
        TaskQueueApp app;
        Recorder rec;
        RecordingBodies bodies;
        ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, c.command, c.args), bodies.make()));
        ASSERT_EQ(rec.answers.size(), 1u) << c.command;
        EXPECT_TRUE(rec.answers[0].ok) << c.command;
        EXPECT_EQ(rec.answers[0].value, c.answer) << c.command;
        EXPECT_EQ(bodies.calls, std::vector<std::string>{c.command});
        EXPECT_TRUE(app.tasks.empty()) << c.command;
    }
}

TEST(Dispatch, ArgumentValuesArriveUnchanged) {
    TaskQueueApp app;
    Recorder rec;
    RecordingBodies bodies;
    auto b = bodies.make();
    ASSERT_TRUE(lib::dispatch_command(
        app, make_call(rec, "grant_web_app_origin", Json::parse(R"({"url":"\u00e9\n\"x\"","app":1})")), b));
    EXPECT_EQ(bodies.text, "\xc3\xa9\n\"x\"");
    // The same CommandBodies serves a second call. Unknown keys are ignored here too.
    ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, "autostart_set", {{"enabled", true}, {"app", "x"}}), b));
    EXPECT_EQ(bodies.enabled, true);
}

TEST(Dispatch, CommandsWithoutArgumentsIgnoreWhateverIsSent) {
    // Null, an array, a string, an object with unrelated keys, and a bytes payload: commands that
    // read no key must accept every one of these.
    const std::vector<std::pair<Json, bool>> argument_forms = {
        {Json(nullptr), false}, {Json::array({1, 2}), false}, {Json("x"), false},
        {{{"app", 1}, {"registry", 2}}, false}, {Json::object(), true},
    };
    for (const char* command : {"restore_game_focus", "load_companion_credential", "clear_companion_credential",
                                "autostart_get", "open_map_window"}) {
        for (const auto& [args, bytes] : argument_forms) {
            TaskQueueApp app;
            Recorder rec;
            RecordingBodies bodies;
            ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, command, args, bytes), bodies.make()));
            ASSERT_EQ(rec.answers.size(), 1u);
            EXPECT_TRUE(rec.answers[0].ok) << command << " " << args;
        }
    }
}

TEST(Dispatch, TaskCommandsAnswerFromTheTask) {
    for (const char* command : {"update_check", "update_download"}) {
        TaskQueueApp app;
        Recorder rec;
        RecordingBodies bodies;
        // An update command only spawns its task. Neither the body nor the answer has happened
        // yet, as the three checks that follow confirm.
        ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, command, Json(nullptr)), bodies.make()));
        EXPECT_TRUE(rec.answers.empty()) << "answered before the task ran";
        EXPECT_TRUE(bodies.calls.empty());
        ASSERT_EQ(app.tasks.size(), 1u);

        // Another command meanwhile is answered at once.
        ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, "autostart_get", Json::object()), bodies.make()));
        ASSERT_EQ(rec.answers.size(), 1u);

        // Running the queued task runs the body and delivers the update answer second, at index 1.
        app.run_tasks();
        ASSERT_EQ(rec.answers.size(), 2u);
        EXPECT_TRUE(rec.answers[1].ok);
        EXPECT_EQ(bodies.calls.back(), command);
    }
}

TEST(Dispatch, BodyFailuresAndGapsAnswerOnce) {
    struct Case {
        std::string command;
        Json args;
        CommandBodies bodies;
        std::string expected;
    };
    // Only open_map_window is filled, so every other command tests the "not available in this
    // build" path.
    CommandBodies failing;
    failing.open_map_window = [](shell::App&) -> lib::BodyResult {
        // An error result reaches the page as it is, with no prefix added.
        return common::error("MAP_OPEN_REFUSED_GAME_NOT_FOCUSED");
    };
    CommandBodies throwing;
    throwing.autostart_get = [](shell::App&) -> lib::BodyResult { throw std::runtime_error("registry gone"); };
    // A thrown value that is not a std::exception has no what() text, so the answer reads
    // "update_check failed: unknown error".
    throwing.update_check = [](shell::App&) -> lib::BodyResult { throw 42; };
    const std::vector<Case> cases = {
        {"open_map_window", Json::object(), failing, "MAP_OPEN_REFUSED_GAME_NOT_FOCUSED"},
        {"hide_map_window", Json::object(), failing, "hide_map_window is not available in this build"},
        {"update_download", Json::object(), failing, "update_download is not available in this build"},
        {"autostart_set", {{"enabled", true}}, failing, "autostart_set is not available in this build"},
        {"autostart_get", Json::object(), throwing, "autostart_get failed: registry gone"},
        {"update_check", Json::object(), throwing, "update_check failed: unknown error"},
    };
    for (const auto& c : cases) {
        TaskQueueApp app;
        Recorder rec;
        ASSERT_TRUE(lib::dispatch_command(app, make_call(rec, c.command, c.args), c.bodies));
        // Runs any spawned task, so the update commands have answered too before the single answer
        // is checked.
        app.run_tasks();
        ASSERT_EQ(rec.answers.size(), 1u) << c.command;
        EXPECT_FALSE(rec.answers[0].ok);
        EXPECT_EQ(rec.answers[0].value, Json(c.expected));
    }
}

TEST(DescribeJsonValue, Forms) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(nullptr), "null"},
        {Json(true), "boolean `true`"},
        {Json::parse("0.1"), "floating point `0.1`"},
        {Json::parse("-2.5e-7"), "floating point `-2.5e-07`"},
        {Json::parse("1e3"), "floating point `1000.0`"},
        {Json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
        {Json("\xc3\xa9"), "string \"\xc3\xa9\""},
        {Json("\x7f"), "string \"\\u{7f}\""},
        {Json(std::string("a\0b", 3)), "string \"a\\0b\""},
        {Json(std::string(64, 'x')), "string \"" + std::string(64, 'x') + "\""},
        {Json(std::string(15 << 20, 'x')), "string \"" + std::string(64, 'x') + "\"... (15728640 bytes)"},
        {Json(std::string(63, 'x') + "\xc3\xa9"), "string \"" + std::string(63, 'x') + "\"... (65 bytes)"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(lib::describe_json_value(value), expected) << value;
}

// ---- through the in-memory shell: permission check, event loop, task pool ------------------------------------------

std::unique_ptr<shell::memory::MemoryApp> memory_app(CommandBodies bodies) {
    // The handler captures its CommandBodies by move and owns them. The permission check runs
    // first, and dispatch_command is reached only for calls the table allows.
    shell::AppSpec spec;
    spec.command_handler = [bodies = std::move(bodies)](shell::App& app, shell::CommandCall call) {
        return lib::dispatch_command(app, std::move(call), bodies);
    };
    auto app = std::make_unique<shell::memory::MemoryApp>(context::AppContext{}, std::move(spec));
    auto table = std::make_shared<shell::PermissionTable>(shell::PermissionTable::built_in());
    app->set_permission_check([table](const std::string& window, const std::string& command) {
        // Every window is checked as if it served the local origin's index.html, so only the
        // window name and the command name vary.
        return table->allows(window, std::string(shell::kLocalOrigin) + "/index.html", command);
    });
    return app;
}

TEST(DispatchInShell, NamesOutsideTheTableGetTheAclText) {
    RecordingBodies bodies;
    auto app = memory_app(bodies.make());
    // These names are refused by the permission table before the handler runs, so the page gets
    // the shell's ACL text and not a dispatcher error.
    for (const std::string name : {"Update_check", "update_check ", "update_chec", "plugin:opener|open_url", ""}) {
        auto answer = app->invoke("main", name, Json::object());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json("Command " + name + " not allowed by ACL"));
    }
    // The built-in table does not allow open_map_window for the "settings" window, so the ACL text
    // comes back here as well.
    auto other_window = app->invoke("settings", "open_map_window");
    EXPECT_EQ(other_window.value, Json("Command open_map_window not allowed by ACL"));
    EXPECT_TRUE(bodies.calls.empty());
}

TEST(DispatchInShell, EveryWindowReachesTheBodies) {
    RecordingBodies bodies;
    auto app = memory_app(bodies.make());
    for (const char* window : {"main", "voice-overlay", "map-window", "layout-editor"}) {
        auto answer = app->invoke(window, "open_map_window");
        EXPECT_TRUE(answer.ok) << window;
    }
    // Argument refusals pass through the shell unchanged: the same text the direct tests expect.
    auto refused = app->invoke("main", "save_companion_credential", {{"expiresAtMs", 1}});
    EXPECT_EQ(refused.value, Json("invalid args `token` for command `save_companion_credential`: command "
                                  "save_companion_credential missing required key token"));
    auto saved = app->invoke("main", "save_companion_credential", {{"token", "t"}, {"expiresAtMs", -1}});
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(bodies.number, -1);
}

TEST(DispatchInShell, UpdateCheckDoesNotHoldUpOtherCommands) {
    std::mutex mutex;
    std::condition_variable cv;
    bool feed_asked = false, released = false;
    CommandBodies bodies;
    // The body announces that it has started, then blocks on the condition variable until the test
    // sets released.
    bodies.update_check = [&](shell::App&) -> lib::BodyResult {
        std::unique_lock lock(mutex);
        feed_asked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return Json{{"currentVersion", "0.1.6"}, {"available", nullptr}};
    };
    bodies.autostart_get = [](shell::App&) -> lib::BodyResult { return Json(false); };
    auto app = memory_app(bodies);

    // invoke blocks until the answer arrives, so it runs on its own thread while the test makes
    // other calls.
    auto check = std::async(std::launch::async, [&] { return app->invoke("main", "update_check"); });
    {
        std::unique_lock lock(mutex);
        // Waits, bounded to 10 s, until update_check's body is running, so the next call overlaps
        // it.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return feed_asked; }));
    }
    // autostart_get answers while update_check is still blocked, which shows the update body is
    // not holding up the event loop.
    auto meanwhile = app->invoke("main", "autostart_get");
    EXPECT_TRUE(meanwhile.ok);
    EXPECT_EQ(meanwhile.value, Json(false));
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        // released is set under the mutex so the body's wait predicate cannot miss it, and
        // notify_all follows after the lock is dropped.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    auto answer = check.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value["currentVersion"], "0.1.6");
}

// The credential store may wait on an unlock prompt: its bodies run on the credential worker, the handler returns at
// once, calls keep their order, and a call the store never answers gets the time-out text.
TEST(Dispatch, CredentialBodiesRunOnTheWorkerInOrderAndAStuckStoreTimesOut) {
    using namespace std::chrono_literals;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    std::promise<void> load_returned;
    CommandBodies bodies;
    bodies.save_companion_credential = [&](const std::string& token, std::int64_t at,
                                           std::stop_token) -> lib::BodyResult {
        std::lock_guard lock(mutex);
        ran.push_back("save " + token + " " + std::to_string(at));
        return Json(nullptr);
    };
    // released is a shared_future copied into the closure. load blocks on it until the test lets
    // the store answer, long after the 1 s limit has passed.
    bodies.load_companion_credential = [&, released](std::stop_token) -> lib::BodyResult {
        released.wait();
        std::lock_guard lock(mutex);
        ran.push_back("load");
        load_returned.set_value();
        return Json(nullptr);
    };
    bodies.clear_companion_credential = [&](std::stop_token) -> lib::BodyResult {
        std::lock_guard lock(mutex);
        ran.push_back("clear");
        return Json(nullptr);
    };
    bodies.credential_limit = 1s;
    // The worker gets the same limit as credential_limit. The time-out text names that limit in
    // whole seconds.
    bodies.credential_worker = std::make_shared<lib::CallWorker>(bodies.credential_limit);

    TaskQueueApp app;
    const auto caller = std::this_thread::get_id();
    std::vector<std::future<Answer>> answers;
    auto call = [&](const char* command, Json args) {
        // Each call gets its own promise. Futures are pushed in call order, so answers[i] belongs
        // to the i-th call.
        auto promise = std::make_shared<std::promise<Answer>>();
        answers.push_back(promise->get_future());
        shell::Responder respond([promise, caller](bool ok, Json value) {
            // Credential answers must come from the worker, never from the thread that called
            // dispatch_command.
            EXPECT_NE(std::this_thread::get_id(), caller) << "answered on the calling thread";
            promise->set_value({ok, std::move(value)});
        });
        EXPECT_TRUE(lib::dispatch_command(app, shell::CommandCall{"main", command, std::move(args), false, respond},
                                          bodies));
    };
    call("save_companion_credential", {{"token", "t"}, {"expiresAtMs", 5}});
    call("load_companion_credential", Json::object());  // stuck until the store answers
    call("clear_companion_credential", Json::object());  // queued behind it
    // All three answers must be ready within 10 s. save answers at once, load times out after 1 s,
    // and clear, queued behind load, also gets the time-out text.
    for (auto& answer : answers) ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answers[0].get().ok);
    const std::string timed_out = "the credential store did not answer within 1 s";
    for (int i : {1, 2}) {
        Answer answer = answers[i].get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(timed_out));
    }
    // Only now does load return. clear had already timed out before its turn, so it is dropped and
    // never runs.
    release.set_value();  // the store answers at last; the expired clear is dropped unrun
    ASSERT_EQ(load_returned.get_future().wait_for(10s), std::future_status::ready);
    bodies.credential_worker.reset();
    std::lock_guard lock(mutex);
    // The log holds just save, then load, in call order. clear is absent because it expired in the
    // queue.
    EXPECT_EQ(ran, (std::vector<std::string>{"save t 5", "load"}));
}

}  // namespace
