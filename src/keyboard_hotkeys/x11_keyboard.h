#pragma once
// The keyboard observer's X11 side: XInput2 raw key events turned into Windows virtual-key records, and the key
// state for the poll. Key codes are mapped by key position on a standard (US) keyboard, so a key has the same name
// whatever layout is active, as a game's key bindings do.
#include <cstdint>
#include <vector>

#include "input_observer/observer.h"
#include "input_observer/x11_input.h"
#include "keyboard_hotkeys/keyboard_observer.h"

namespace keyboard_hotkeys {

// Codes given to X key codes that have no virtual-key code: this base plus the X key code (264 to 511), names that
// no real virtual key has ("VK_349" for X key code 93).
inline constexpr std::uint16_t kUnmappedKeyBase = 0x100;

// The virtual-key code of an X key code (evdev numbering: the Linux key code plus 8). Left and right Shift, Ctrl and
// Alt give the one code of each modifier (16, 17, 18), as the system's raw keyboard input reports them.
std::uint16_t virtual_key_for_x_keycode(unsigned keycode);
// The X key codes with that virtual-key code (several for Shift, Ctrl, Alt, Enter).
std::vector<unsigned> x_keycodes_for_virtual_key(std::uint16_t virtual_key);

class X11KeyboardSource final : public KeyboardSource {
public:
    X11KeyboardSource();
    common::Status open() override;
    void run(const Sink& sink) override;
    void stop() override;

private:
    input_observer::X11RawEvents events_;
};

class X11KeyboardProbe final : public input_observer::KeyStateProbe {
public:
    bool is_down(std::uint16_t virtual_key) override;

private:
    input_observer::X11InputState state_;
};

}  // namespace keyboard_hotkeys
