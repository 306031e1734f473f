/*
 * Maps X buttons 8 and 9 to raw mouse records and forwards them from the button-kind raw event
 * stream to the observer's sink. The probe answers from the pointer's button state.
 */
#include "mouse_hotkeys/x11_mouse.h"

namespace mouse_hotkeys {

MouseRecord record_for_x_button(int button, bool pressed) {
    if (button == kXSideButtonBack) return {pressed ? kButton4Down : kButton4Up};
    if (button == kXSideButtonForward) return {pressed ? kButton5Down : kButton5Up};
    return {0};
}

X11MouseSource::X11MouseSource() : events_(input_observer::X11RawEvents::Kind::Buttons) {}

common::Status X11MouseSource::open() { return events_.open(); }

void X11MouseSource::run(const Sink& sink) {
    events_.run([&](bool pressed, int button) {
        const MouseRecord record = record_for_x_button(button, pressed);
        // Records with no flags, from buttons other than 8 and 9, are dropped here, so the sink
        // sees only side-button changes.
        if (record.button_flags != 0) sink(record);
    });
}

void X11MouseSource::stop() { events_.stop(); }

bool X11MouseProbe::is_down(std::uint16_t code) {
    if (code == kXButton1) return state_.button_down(kXSideButtonBack);
    if (code == kXButton2) return state_.button_down(kXSideButtonForward);
    // Codes other than the two side buttons always read as up.
    return false;
}

}  // namespace mouse_hotkeys
