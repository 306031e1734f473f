#pragma once
// The window in the foreground, as the window manager sees it: remembered before the map window takes the focus
// and given the focus back afterwards. X11 implementation through EWMH (_NET_ACTIVE_WINDOW) and an in-memory twin.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace os {

using WindowHandle = std::uint64_t;  // an X11 window id here

class ForegroundWindows {
public:
    virtual ~ForegroundWindows() = default;
    // The active window, or none (no window manager, nothing active, no display).
    virtual std::optional<WindowHandle> current() = 0;
    // Asks the window manager to activate `window`. False when the window no longer exists or the request could not
    // be sent; the window manager may still refuse silently.
    virtual bool activate(WindowHandle window) = 0;
};

// The X display named by $DISPLAY, through its own connection (opened on first use). Only the root window's
// properties are read, so a window that vanishes meanwhile can never raise an X error.
std::unique_ptr<ForegroundWindows> make_x11_foreground_windows();

// In memory: the test sets which windows exist and which is active; activations are recorded.
class FakeForegroundWindows final : public ForegroundWindows {
public:
    void set_current(std::optional<WindowHandle> window) {
        std::lock_guard lock(mutex_);
        current_ = window;
        if (window) existing_.insert(*window);
    }
    void remove(WindowHandle window) {
        std::lock_guard lock(mutex_);
        existing_.erase(window);
        if (current_ == window) current_.reset();
    }
    std::vector<WindowHandle> activations() {
        std::lock_guard lock(mutex_);
        return activations_;
    }
    std::optional<WindowHandle> current() override {
        std::lock_guard lock(mutex_);
        return current_;
    }
    bool activate(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (!existing_.count(window)) return false;
        activations_.push_back(window);
        current_ = window;
        return true;
    }

private:
    std::mutex mutex_;
    std::optional<WindowHandle> current_;
    std::set<WindowHandle> existing_;
    std::vector<WindowHandle> activations_;
};

}  // namespace os
