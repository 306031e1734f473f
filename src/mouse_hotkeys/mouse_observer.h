#pragma once
// The mouse push-to-talk observer: the two side buttons ("Mouse4", "Mouse5") pressed and released anywhere on the
// desktop reach every page as "ptt://mouse" {button, state}; "ptt://heartbeat" {id} every 5 s while one is held; a
// missed release is made up by the poll; a failed start is reported once as "ptt://native-error"
// "MOUSE_OBSERVER_START_FAILED". Unlike keys, every button change gives an event: nothing is de-duplicated.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "input_observer/clock.h"
#include "input_observer/observer.h"

namespace mouse_hotkeys {

using input_observer::Emit;

inline constexpr const char* kMouseEvent = "ptt://mouse";
inline constexpr const char* kStartFailed = "MOUSE_OBSERVER_START_FAILED";

// Button flags of one raw mouse record (the system's raw mouse input values); other bits are ignored.
inline constexpr std::uint16_t kButton4Down = 0x0040;
inline constexpr std::uint16_t kButton4Up = 0x0080;
inline constexpr std::uint16_t kButton5Down = 0x0100;
inline constexpr std::uint16_t kButton5Up = 0x0200;

// The codes the held set and the key-state probe use for the side buttons (virtual-key codes XBUTTON1, XBUTTON2).
inline constexpr std::uint16_t kXButton1 = 0x05;
inline constexpr std::uint16_t kXButton2 = 0x06;

struct MouseRecord {
    std::uint16_t button_flags = 0;
};

using MouseSource = input_observer::RawInputSource<MouseRecord>;
using MemoryMouseSource = input_observer::MemoryRawInputSource<MouseRecord>;

// "Mouse4" for XBUTTON1, "Mouse5" for XBUTTON2, none for any other code.
std::optional<std::string> button_name(std::uint16_t code);

class MouseObserver {
public:
    // The probe answers for kXButton1 and kXButton2.
    MouseObserver(Emit emit, std::shared_ptr<MouseSource> source, std::shared_ptr<input_observer::KeyStateProbe> probe,
                  std::shared_ptr<input_observer::Sleeper> sleeper);
    ~MouseObserver();

    void start();  // only the first call starts the threads
    void stop();
    bool wait_until_listening(input_observer::Millis timeout);

    // What one raw record does: for each set flag, in the order 4 down, 4 up, 5 down, 5 up, the held set is
    // updated and the change sent.
    void handle_record(const MouseRecord& record);
    // Marks a button held (a new hold) or not.
    void set_mouse_button_state(std::uint16_t code, bool pressed);
    input_observer::ObserverCore& core() { return core_; }

private:
    std::shared_ptr<MouseSource> source_;
    input_observer::ObserverCore core_;
};

// The program's mouse observer: X11 raw button events (buttons 8 and 9), the X pointer state, real time. Starts
// once per process; later calls do nothing. Returns at once.
void start_mouse_observer(Emit emit);

}  // namespace mouse_hotkeys
