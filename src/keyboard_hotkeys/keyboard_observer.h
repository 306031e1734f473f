#pragma once
// The keyboard push-to-talk observer: every key press and release anywhere on the desktop reaches every page as
// "ptt://keyboard" {key, state}, each press once however long the key auto-repeats; "ptt://heartbeat" {id} every
// 5 s while a key is held; a release the input missed is made up by the poll; a failed start is reported once as
// "ptt://native-error" "KEYBOARD_OBSERVER_START_FAILED". Which key talks is for the pages to decide.
#include <cstdint>
#include <memory>
#include <string>

#include "input_observer/clock.h"
#include "input_observer/observer.h"

namespace keyboard_hotkeys {

using input_observer::Emit;

inline constexpr const char* kKeyboardEvent = "ptt://keyboard";
inline constexpr const char* kStartFailed = "KEYBOARD_OBSERVER_START_FAILED";

// One raw keyboard record: the Windows virtual-key code and whether the key went up.
struct KeyRecord {
    std::uint16_t virtual_key = 0;
    bool key_break = false;
};

using KeyboardSource = input_observer::RawInputSource<KeyRecord>;
using MemoryKeyboardSource = input_observer::MemoryRawInputSource<KeyRecord>;

// "VK_" and the decimal virtual-key code: "VK_65" for A.
std::string key_name(std::uint16_t virtual_key);

class KeyboardObserver {
public:
    // The probe answers by virtual-key code.
    KeyboardObserver(Emit emit, std::shared_ptr<KeyboardSource> source,
                     std::shared_ptr<input_observer::KeyStateProbe> probe,
                     std::shared_ptr<input_observer::Sleeper> sleeper);
    ~KeyboardObserver();

    void start();  // only the first call starts the threads
    void stop();
    bool wait_until_listening(input_observer::Millis timeout);

    // What one raw record does: a press only when the key was up, a release only when it was down.
    void handle_record(const KeyRecord& record);
    input_observer::ObserverCore& core() { return core_; }

private:
    std::shared_ptr<KeyboardSource> source_;
    input_observer::ObserverCore core_;
};

// The program's keyboard observer: X11 raw input, the X key state, real time. Starts once per process; later
// calls do nothing. Returns at once; the observer runs for the life of the process.
void start_keyboard_observer(Emit emit);

}  // namespace keyboard_hotkeys
