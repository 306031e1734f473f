#pragma once
// Work handed to the event loop from any thread, and the few helpers built on it. Toolkit-free so that the rules
// (no waiting for changes, questions answered or refused, nothing runs after the loop stopped) are tested alone.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/result.h"

namespace shell::qt {

// Posted work, run in posting order by the loop. `wake` asks the loop to call run_pending() soon; it is called at
// most once per batch and may be called from any thread.
class LoopQueue {
public:
    explicit LoopQueue(std::function<void()> wake);

    // Queues `work`; false (and `work` destroyed at once) when the queue has stopped.
    bool post(std::function<void()> work);
    // Runs everything queued so far. Called on the loop.
    void run_pending();
    // Refuses later work and destroys what is still queued, so that anyone waiting on it is released.
    void stop();
    bool stopped() const;

private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wake_pending_ = false;
    bool stopped_ = false;
};

inline constexpr const char* kLoopStopped = "the event loop is not running";

// Runs `question` on the loop and waits for its answer. On the loop thread itself it runs at once (waiting there
// would never end). Once the loop has stopped it answers kLoopStopped instead of waiting.
template <class T>
common::Result<T> ask(LoopQueue& queue, bool on_loop, std::function<common::Result<T>()> question) {
    if (on_loop) {
        if (queue.stopped()) return common::error(kLoopStopped);
        return question();
    }
    auto promise = std::make_shared<std::promise<common::Result<T>>>();
    auto answer = promise->get_future();
    // The work owns the only reference to the promise: dropped unrun, it breaks the promise and frees the waiter.
    queue.post([promise = std::move(promise), question = std::move(question)] { promise->set_value(question()); });
    try {
        return answer.get();
    } catch (const std::future_error&) {  // the work was dropped: the loop stopped before it ran
        return common::error(kLoopStopped);
    }
}

// One worker thread running jobs one at a time in arrival order (events sent by pages reach native listeners here).
class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void push(std::function<void()> job);
    // Finishes the jobs already pushed, then ends the thread. Later pushes are dropped.
    void stop();

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace shell::qt
