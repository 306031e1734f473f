#pragma once
// XInput2 raw key and button events, and the key and button state, each on an X connection of its own. Raw events
// reach the root window whichever window has the focus, which is what push-to-talk over a game needs. Errors on
// these connections are ignored (they never end the process); errors on any other Xlib connection in the process
// go on to the handler that was installed before.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"

namespace input_observer {

class X11RawEvents {
public:
    enum class Kind { Keys, Buttons };
    // `pressed` and the X detail: a key code for keys, a button number for buttons.
    using Handler = std::function<void(bool pressed, int detail)>;

    explicit X11RawEvents(Kind kind);
    ~X11RawEvents();
    X11RawEvents(const X11RawEvents&) = delete;
    X11RawEvents& operator=(const X11RawEvents&) = delete;

    // Opens the display named by DISPLAY, checks XInput 2.2 and selects the raw events of this kind.
    // Errors: "no X display", "XInput2 not available", "cannot select raw input events".
    common::Status open();
    // Hands each raw event to `handler` until stop(). Returns at once when stop() came first.
    void run(const Handler& handler);
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The state of keys and pointer buttons right now, through a connection opened by the first question and kept.
// Every question comes from one thread (the poll thread that owns the probe).
class X11InputState {
public:
    X11InputState();
    ~X11InputState();
    X11InputState(const X11InputState&) = delete;
    X11InputState& operator=(const X11InputState&) = delete;

    // The 256 key bits of XQueryKeymap; false when there is no display.
    bool key_down(int keycode);
    // The button bits of the client pointer; false when there is no display or no XInput2.
    bool button_down(int button);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace input_observer
