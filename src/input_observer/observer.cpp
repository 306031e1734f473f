/*
 * Implements the held-input set, the in-memory probe, thread naming and ObserverCore. The core's
 * three threads share its HeldInputs, its bounded channel and its spec. The input thread opens and
 * runs the injected source, whose handler updates the held set and sends changes. The poll sends
 * heartbeats or made-up releases once per period, and the emitter turns each channel item into an
 * event. state_mutex_ guards the start, stop and source-state flags. stop wakes every blocking
 * point and then joins the threads.
 */
#include "input_observer/observer.h"

#include <pthread.h>

namespace input_observer {

bool HeldInputs::press_if_up(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    // try_emplace inserts only when the code is absent. The number is consumed either way, so
    // numbers stay unique, but they may have gaps.
    return held_.try_emplace(code, next_press_++).second;
}

bool HeldInputs::release_if_down(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    return held_.erase(code) > 0;
}

void HeldInputs::press(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    // Overwrites any current hold with a fresh number, so a copy of the old hold can no longer end
    // it.
    held_[code] = next_press_++;
}

void HeldInputs::release(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    held_.erase(code);
}

// Copies under the lock, so callers can probe and call end_hold without holding it; the order
// follows the unordered map.
std::vector<HeldInputs::Hold> HeldInputs::holds() const {
    std::lock_guard lock(mutex_);
    std::vector<Hold> copy;
    copy.reserve(held_.size());
    for (const auto& [code, press] : held_) copy.push_back(Hold{code, press});
    return copy;
}

bool HeldInputs::end_hold(const Hold& hold) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(hold.code);
    // Both code and number must match. For example, a copy numbered 1 fails against a current hold
    // numbered 2.
    if (it == held_.end() || it->second != hold.press) return false;
    held_.erase(it);
    return true;
}

void MemoryKeyStateProbe::set_down(std::uint16_t code, bool down) {
    std::lock_guard lock(mutex_);
    down_[code] = down;
}

bool MemoryKeyStateProbe::is_down(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    auto it = down_.find(code);
    // A code that was never set counts as up.
    return it != down_.end() && it->second;
}

void name_this_thread(const std::string& name) {
    // Linux keeps 15 characters plus the terminator; for example, "ptt-test-input" has 14 and fits
    // whole.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

ObserverCore::ObserverCore(ObserverSpec spec, Emit emit, std::shared_ptr<KeyStateProbe> probe,
                           std::shared_ptr<Sleeper> sleeper)
    : spec_(std::move(spec)), emit_(std::move(emit)), probe_(std::move(probe)), sleeper_(std::move(sleeper)) {}

// Stops and joins before the members go away, since the threads use them.
ObserverCore::~ObserverCore() { stop(); }

void ObserverCore::start(std::function<common::Status()> open_source, std::function<void()> run_source,
                         std::function<void()> stop_source) {
    {
        std::lock_guard lock(state_mutex_);
        // A stopped core never starts again, and any start after the first is ignored.
        if (started_ || stopped_) return;
        started_ = true;
        // Stored under the lock, so a concurrent stop sees either nothing or this function.
        stop_source_ = std::move(stop_source);
    }
    // A thread that cannot be created throws here; the program cannot go on without its observers.
    emitter_ = std::thread([this] { run_emitter(); });
    poll_ = std::thread([this] { run_poll(); });
    input_ = std::thread([this, open_source = std::move(open_source), run_source = std::move(run_source)] {
        run_input(open_source, run_source);
    });
}

void ObserverCore::stop() {
    std::function<void()> stop_source;
    {
        std::lock_guard lock(state_mutex_);
        // A second stop returns at once, including the destructor's call after an explicit stop.
        if (stopped_) return;
        stopped_ = true;
        stop_source = stop_source_;
    }
    // Wakes wait_until_listening, which also ends on stopped_.
    state_changed_.notify_all();
    // Releases every blocking point before joining: the poll's sleep, the emitter's receive, and
    // the source's run.
    sleeper_->interrupt();
    channel_.close();
    // Empty when start never ran.
    if (stop_source) stop_source();
    // The emitter is joined last. Its receive keeps handing out queued changes until the closed
    // channel is empty.
    for (std::thread* thread : {&input_, &poll_, &emitter_}) {
        if (thread->joinable()) thread->join();
    }
}

bool ObserverCore::wait_until_listening(Millis timeout) {
    std::unique_lock lock(state_mutex_);
    // Ends early on Listening, Failed or stop. A timeout while still Pending answers false.
    state_changed_.wait_for(lock, timeout, [this] { return source_state_ != SourceState::Pending || stopped_; });
    return source_state_ == SourceState::Listening;
}

void ObserverCore::send(std::string name, bool pressed) {
    // A full channel drops the change without a trace: the held set is already up to date.
    (void)channel_.try_send(InputChange{std::move(name), pressed});
}

void ObserverCore::emit_quietly(const std::string& event, const nlohmann::json& payload) {
    // A failed emit is not retried or reported, and nothing thrown may leave an observer thread.
    try {
        emit_(event, payload);
    } catch (...) {
    }
}

void ObserverCore::run_emitter() {
    name_this_thread(spec_.thread_prefix + "-emit");
    // Ends once the channel is closed and drained.
    while (auto change = channel_.receive()) {
        // For example, {"key":"VK_65","state":"pressed"} with name_field "key".
        nlohmann::json payload = nlohmann::json::object();
        payload[spec_.name_field] = change->name;
        payload["state"] = change->pressed ? "pressed" : "released";
        emit_quietly(spec_.event, payload);
    }
}

void ObserverCore::poll_once() {
    // Works on a copy, so the input thread can change the set while each hold is probed.
    for (const HeldInputs::Hold& hold : held_.holds()) {
        std::optional<std::string> name = spec_.name_of(hold.code);
        // An unnamed code is neither probed nor released, so it stays held.
        if (!name) continue;
        if (probe_->is_down(hold.code)) {
            emit_quietly(kHeartbeatEvent, nlohmann::json{{"id", *name}});
        } else if (held_.end_hold(hold)) {
            // Only the hold that was found up is ended: one released and pressed again since the copy is a new
            // hold (whose release the input thread reports), and one already released needs no second release.
            send(std::move(*name), false);
        }
    }
}

// Sleeps before each pass, so the first pass comes one period after start; an interrupted sleep
// ends the loop.
void ObserverCore::run_poll() {
    name_this_thread(spec_.thread_prefix + "-poll");
    while (sleeper_->sleep_for(spec_.poll_period)) poll_once();
}

void ObserverCore::run_input(const std::function<common::Status()>& open_source,
                             const std::function<void()>& run_source) {
    name_this_thread(spec_.thread_prefix + "-input");
    // Blocks only this thread; the emitter and the poll are already running.
    common::Status opened = open_source();
    {
        std::lock_guard lock(state_mutex_);
        // Set under the lock before notifying, so a woken waiter sees the final state.
        source_state_ = opened.ok() ? SourceState::Listening : SourceState::Failed;
    }
    state_changed_.notify_all();
    if (!opened.ok()) {
        emit_quietly(kNativeErrorEvent, nlohmann::json(spec_.start_failed));
        // Returns without running the source; the other two threads keep going until stop.
        return;
    }
    // Returns once stop_source has been called.
    run_source();
}

}  // namespace input_observer
