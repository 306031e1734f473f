/*
 * Every window call succeeds without a window ever existing: has_window and is_visible answer
 * false. Work handed to post or spawn_task runs at once on the caller's thread, so code that posts
 * and then waits still finishes.
 */
#pragma once
// An App that does nothing and succeeds at everything: the base for tests that need only one or two operations of
// the shell to behave (override those), without the in-memory shell's event loop.
#include <any>
#include <functional>
#include <map>
#include <string>
#include <typeindex>

#include "shell/shell.h"

namespace shell::testing {

class NullApp : public App {
public:
    const context::AppContext& context() const override { return context_; }
    bool has_window(const std::string&) override { return false; }
    Status show(const std::string&) override { return {}; }
    Status hide(const std::string&) override { return {}; }
    Status set_focus(const std::string&) override { return {}; }
    Result<bool> is_visible(const std::string&) override { return false; }
    Status set_position(const std::string&, int, int) override { return {}; }
    Status set_size(const std::string&, int, int) override { return {}; }
    Status set_always_on_top(const std::string&, bool) override { return {}; }
    Status set_ignore_cursor_events(const std::string&, bool) override { return {}; }
    Status make_tool_window(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
    // Every listener gets id 0, and unlisten ignores the id it is given.
    ListenerId listen(const std::string&, EventHandler, EventSenders) override { return 0; }
    void unlisten(ListenerId) override {}
    Status create_tray(const TrayMenu&, std::function<void(const std::string&)>) override { return {}; }
    Status set_tray_item_text(const std::string&, const std::string&) override { return {}; }
    Status set_tray_item_checked(const std::string&, bool) override { return {}; }
    // Running the work inline stands in for the loop, so such work runs on whatever thread called
    // post.
    void post(std::function<void()> work) override { work(); }
    void spawn_task(std::function<void()> work) override { work(); }
    Status add_capability(const RemoteCapability&) override { return {}; }
    void exit(int) override {}

protected:
    // A real map keyed by type, so state stored and read back through App keeps working.
    std::map<std::type_index, std::any>& managed_state() override { return state_; }

private:
    // Default-constructed, so context() answers empty product and window declarations.
    context::AppContext context_;
    std::map<std::type_index, std::any> state_;
};

}  // namespace shell::testing
