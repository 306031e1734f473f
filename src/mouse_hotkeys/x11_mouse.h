#pragma once
// The mouse observer's X11 side: XInput2 raw button events of buttons 8 and 9 (the back and forward side buttons)
// turned into raw mouse records, and the pointer's button state for the poll.
#include "input_observer/observer.h"
#include "input_observer/x11_input.h"
#include "mouse_hotkeys/mouse_observer.h"

namespace mouse_hotkeys {

inline constexpr int kXSideButtonBack = 8;     // Mouse4
inline constexpr int kXSideButtonForward = 9;  // Mouse5

// The record of one X button change; buttons other than the side buttons give no flags.
MouseRecord record_for_x_button(int button, bool pressed);

class X11MouseSource final : public MouseSource {
public:
    X11MouseSource();
    common::Status open() override;
    void run(const Sink& sink) override;
    void stop() override;

private:
    input_observer::X11RawEvents events_;
};

class X11MouseProbe final : public input_observer::KeyStateProbe {
public:
    bool is_down(std::uint16_t code) override;

private:
    input_observer::X11InputState state_;
};

}  // namespace mouse_hotkeys
