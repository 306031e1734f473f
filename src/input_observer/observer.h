#pragma once
// The machinery that the keyboard and the mouse push-to-talk observers share:
//   - a bounded channel (room for 32 changes) from the raw-input thread and the poll to the emitter, which drops a
//     change that finds it full and never blocks a sender;
//   - the set of inputs held down, each hold numbered so that the poll never ends a newer hold than the one it saw;
//   - three threads per observer, started in this order: the emitter, the 5 s poll (heartbeats for held inputs and
//     the made-up release of an input found up), the raw-input thread, which reports a failed start once on
//     "ptt://native-error" and ends while the other two stay, idle.
// Sources, probes, clock and emit are injected; nothing here knows about X11.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "input_observer/clock.h"

namespace input_observer {

// Emits one event to every page and every native listener; wired to the shell's emit to all.
// Payloads keep the member order they were written in (the game state's order is fixed).
using Emit = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

inline constexpr std::size_t kChannelCapacity = 32;
inline constexpr Millis kPollPeriod{5000};
inline constexpr const char* kHeartbeatEvent = "ptt://heartbeat";
inline constexpr const char* kNativeErrorEvent = "ptt://native-error";

// One press or release on its way to the emitter.
struct InputChange {
    std::string name;  // "VK_65", "Mouse4"
    bool pressed = false;
};

// Bounded, many senders, one receiver. Sending never waits.
template <class T>
class BoundedChannel {
public:
    explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

    // False when the item was dropped: the channel was full or closed.
    bool try_send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || items_.size() >= capacity_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for the next item; none once the channel is closed and empty.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

// Inputs held down, by code (a virtual-key code). Each press that starts or restarts a hold gets a new number.
class HeldInputs {
public:
    struct Hold {
        std::uint16_t code = 0;
        std::uint64_t press = 0;
    };

    bool press_if_up(std::uint16_t code);     // true when the input was up (a press is due)
    bool release_if_down(std::uint16_t code);  // true when the input was down (a release is due)
    void press(std::uint16_t code);            // a new hold, whatever the state before
    void release(std::uint16_t code);
    std::vector<Hold> holds() const;
    // Ends `hold` only when it is still the current hold of its input; true when it ended it.
    bool end_hold(const Hold& hold);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint16_t, std::uint64_t> held_;
    std::uint64_t next_press_ = 1;
};

// Whether an input is down right now (the poll's check for a release that was missed).
class KeyStateProbe {
public:
    virtual ~KeyStateProbe() = default;
    virtual bool is_down(std::uint16_t code) = 0;
};

class MemoryKeyStateProbe final : public KeyStateProbe {
public:
    void set_down(std::uint16_t code, bool down);
    bool is_down(std::uint16_t code) override;

private:
    std::mutex mutex_;
    std::unordered_map<std::uint16_t, bool> down_;
};

// A source of raw input records, run on the observer's own input thread.
template <class Record>
class RawInputSource {
public:
    using Sink = std::function<void(const Record&)>;
    virtual ~RawInputSource() = default;
    // Connects and registers for input. A failure is the observer's failed start.
    virtual common::Status open() = 0;
    // Hands each record to `sink` until stop(); returns at once when stop() came first.
    virtual void run(const Sink& sink) = 0;
    // From any thread.
    virtual void stop() = 0;
};

// Records pushed by a test, delivered in order on the input thread.
template <class Record>
class MemoryRawInputSource final : public RawInputSource<Record> {
public:
    using typename RawInputSource<Record>::Sink;

    void fail_open(std::string text) {
        std::lock_guard lock(mutex_);
        open_error_ = std::move(text);
    }
    int open_calls() const {
        std::lock_guard lock(mutex_);
        return open_calls_;
    }
    void push(Record record) {
        {
            std::lock_guard lock(mutex_);
            records_.push_back(std::move(record));
        }
        changed_.notify_all();
    }

    common::Status open() override {
        std::lock_guard lock(mutex_);
        ++open_calls_;
        if (open_error_) return common::error(*open_error_);
        return {};
    }
    void run(const Sink& sink) override {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopped_ || !records_.empty(); });
            if (stopped_) return;
            Record record = std::move(records_.front());
            records_.pop_front();
            lock.unlock();
            sink(record);
            lock.lock();
        }
    }
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Record> records_;
    std::optional<std::string> open_error_;
    int open_calls_ = 0;
    bool stopped_ = false;
};

// What differs between the keyboard and the mouse observer, as far as the shared threads care.
struct ObserverSpec {
    std::string event;             // "ptt://keyboard"
    std::string name_field;        // "key"
    std::string start_failed;      // "KEYBOARD_OBSERVER_START_FAILED"
    std::string thread_prefix;     // short thread-name prefix, "ptt-kbd"
    // Name of a held code, for its heartbeat and its made-up release; none: the code is not checked.
    std::function<std::optional<std::string>(std::uint16_t code)> name_of;
    Millis poll_period = kPollPeriod;
};

// The three threads of one observer and what they share. The owner starts it once and may stop it (tests do; the
// program keeps its observers for the life of the process).
class ObserverCore {
public:
    ObserverCore(ObserverSpec spec, Emit emit, std::shared_ptr<KeyStateProbe> probe,
                 std::shared_ptr<Sleeper> sleeper);
    ~ObserverCore();
    ObserverCore(const ObserverCore&) = delete;
    ObserverCore& operator=(const ObserverCore&) = delete;

    // Starts the emitter, the poll and the input thread, in this order. The input thread calls `open_source`;
    // on failure it emits "ptt://native-error" with the start-failure code and ends; otherwise it calls
    // `run_source` until `stop_source` is called. Only the first call starts anything.
    void start(std::function<common::Status()> open_source, std::function<void()> run_source,
               std::function<void()> stop_source);
    void stop();

    // Waits until the input thread has opened its source (or failed to); true when it opened.
    bool wait_until_listening(Millis timeout);

    // Used by the observer's handling of raw records (on the input thread). Never waits.
    HeldInputs& held() { return held_; }
    void send(std::string name, bool pressed);

    // One pass of the poll: a heartbeat for each input still down, a release for each input found up.
    void poll_once();

private:
    void run_emitter();
    void run_poll();
    void run_input(const std::function<common::Status()>& open_source, const std::function<void()>& run_source);
    void emit_quietly(const std::string& event, const nlohmann::json& payload);

    ObserverSpec spec_;
    Emit emit_;
    std::shared_ptr<KeyStateProbe> probe_;
    std::shared_ptr<Sleeper> sleeper_;
    HeldInputs held_;
    BoundedChannel<InputChange> channel_{kChannelCapacity};

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    enum class SourceState { Pending, Listening, Failed } source_state_ = SourceState::Pending;
    bool started_ = false;
    bool stopped_ = false;
    std::function<void()> stop_source_;
    std::thread emitter_, poll_, input_;
};

// Names the calling thread (visible in debuggers and /proc), cut to the 15 characters Linux keeps.
void name_this_thread(const std::string& name);

}  // namespace input_observer
