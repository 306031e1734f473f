#include "keyboard_hotkeys/keyboard_observer.h"

#include <mutex>

#include "keyboard_hotkeys/x11_keyboard.h"

namespace keyboard_hotkeys {

std::string key_name(std::uint16_t virtual_key) { return "VK_" + std::to_string(virtual_key); }

KeyboardObserver::KeyboardObserver(Emit emit, std::shared_ptr<KeyboardSource> source,
                                   std::shared_ptr<input_observer::KeyStateProbe> probe,
                                   std::shared_ptr<input_observer::Sleeper> sleeper)
    : source_(std::move(source)),
      core_(input_observer::ObserverSpec{kKeyboardEvent, "key", kStartFailed, "ptt-kbd",
                                         [](std::uint16_t code) -> std::optional<std::string> {
                                             return key_name(code);
                                         }},
            std::move(emit), std::move(probe), std::move(sleeper)) {}

KeyboardObserver::~KeyboardObserver() { stop(); }

void KeyboardObserver::start() {
    core_.start([this] { return source_->open(); },
                [this] { source_->run([this](const KeyRecord& record) { handle_record(record); }); },
                [this] { source_->stop(); });
}

void KeyboardObserver::stop() { core_.stop(); }

bool KeyboardObserver::wait_until_listening(input_observer::Millis timeout) {
    return core_.wait_until_listening(timeout);
}

void KeyboardObserver::handle_record(const KeyRecord& record) {
    const bool due = record.key_break ? core_.held().release_if_down(record.virtual_key)
                                      : core_.held().press_if_up(record.virtual_key);
    if (due) core_.send(key_name(record.virtual_key), !record.key_break);
}

void start_keyboard_observer(Emit emit) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // Kept for the life of the process, never stopped.
        auto* observer = new KeyboardObserver(std::move(emit), std::make_shared<X11KeyboardSource>(),
                                              std::make_shared<X11KeyboardProbe>(),
                                              std::make_shared<input_observer::SteadySleeper>());
        observer->start();
    });
}

}  // namespace keyboard_hotkeys
