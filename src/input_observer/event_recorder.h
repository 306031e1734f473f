#pragma once
// Records what an observer emits, for tests: an Emit that keeps every event and lets a test wait for a count.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input_observer/observer.h"

namespace input_observer {

// How long a test waits for events before it looks at what came: room for a machine busy with other work (a test
// that passes never waits that long).
inline constexpr std::chrono::seconds kWaitLimit{30};

struct RecordedEvent {
    std::string event;
    nlohmann::json payload;
    bool operator==(const RecordedEvent&) const = default;
};

class EventRecorder {
public:
    Emit emit() {
        return [this](const std::string& event, const nlohmann::json& payload) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back({event, payload});
            }
            changed_.notify_all();
        };
    }

    // Waits until at least `count` events matching `filter` (all events when none) arrived; answers the matches.
    std::vector<RecordedEvent> wait_for(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit,
                                        const std::function<bool(const RecordedEvent&)>& filter = {}) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return matching(filter).size() >= count; });
        return matching(filter);
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::vector<RecordedEvent> matching(const std::function<bool(const RecordedEvent&)>& filter) const {
        if (!filter) return events_;
        std::vector<RecordedEvent> out;
        for (const auto& e : events_) {
            if (filter(e)) out.push_back(e);
        }
        return out;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace input_observer
