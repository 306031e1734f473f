/*
 * MouseObserver adapts raw mouse records to the shared ObserverCore. The constructor gives the
 * core its spec: event name, payload key "button", failure code, a name string, and button_name
 * for turning codes into names. start gives the core three callbacks, which open, run and stop the
 * source; the run callback sends each record to handle_record. handle_record updates the held set
 * and sends each change through the core. start_mouse_observer builds the one production instance
 * on X11.
 */
#include "mouse_hotkeys/mouse_observer.h"

#include <mutex>

#include "mouse_hotkeys/x11_mouse.h"

namespace mouse_hotkeys {

// handle_record passes only these two codes, so its dereference of the result always finds a name.
std::optional<std::string> button_name(std::uint16_t code) {
    if (code == kXButton1) return "Mouse4";
    if (code == kXButton2) return "Mouse5";
    return std::nullopt;
}

MouseObserver::MouseObserver(Emit emit, std::shared_ptr<MouseSource> source,
                             std::shared_ptr<input_observer::KeyStateProbe> probe,
                             std::shared_ptr<input_observer::Sleeper> sleeper)
    : source_(std::move(source)),
      core_(input_observer::ObserverSpec{kMouseEvent, "button", kStartFailed, "ptt-mouse", button_name},
            std::move(emit), std::move(probe), std::move(sleeper)) {}

// The callbacks given in start capture this, so the core is stopped before the members go away.
MouseObserver::~MouseObserver() { stop(); }

void MouseObserver::start() {
    core_.start([this] { return source_->open(); },
                [this] { source_->run([this](const MouseRecord& record) { handle_record(record); }); },
                [this] { source_->stop(); });
}

void MouseObserver::stop() { core_.stop(); }

bool MouseObserver::wait_until_listening(input_observer::Millis timeout) {
    return core_.wait_until_listening(timeout);
}

void MouseObserver::set_mouse_button_state(std::uint16_t code, bool pressed) {
    if (pressed) {
        core_.held().press(code);
    } else {
        core_.held().release(code);
    }
}

void MouseObserver::handle_record(const MouseRecord& record) {
    struct Flag {
        std::uint16_t bit;
        std::uint16_t code;
        bool pressed;
    };
    // A record carrying both the down and the up flag of one button gives pressed and then
    // released, never the reverse.
    static constexpr Flag kOrder[] = {{kButton4Down, kXButton1, true},
                                      {kButton4Up, kXButton1, false},
                                      {kButton5Down, kXButton2, true},
                                      {kButton5Up, kXButton2, false}};
    for (const Flag& flag : kOrder) {
        // Bits outside these four, such as the left, right and wheel flags, are skipped.
        if (!(record.button_flags & flag.bit)) continue;
        set_mouse_button_state(flag.code, flag.pressed);
        core_.send(*button_name(flag.code), flag.pressed);
    }
}

void start_mouse_observer(Emit emit) {
    static std::once_flag once;
    // Only the first call's emit is used; later calls, and their emit, are ignored.
    std::call_once(once, [&] {
        // Kept for the life of the process, never stopped.
        auto* observer = new MouseObserver(std::move(emit), std::make_shared<X11MouseSource>(),
                                           std::make_shared<X11MouseProbe>(),
                                           std::make_shared<input_observer::SteadySleeper>());
        observer->start();
    });
}

}  // namespace mouse_hotkeys
