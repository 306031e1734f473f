#pragma once
// Runs blocking calls off the event loop, one at a time, each answered within a time limit. Made for the credential
// store: the Secret Service may wait on an unlock prompt for as long as the user takes, or for ever when its prompter
// has died, and neither the windows nor a request to quit may wait with it.
//
// Calls run on a thread of the worker's own, in the order they were submitted, so that a save, a load and a clear
// never overlap or overtake each other. A call that has not finished within `limit` of its submission gets its
// `expire` callback on the worker's watch thread, and the watch thread then asks it to stop through its
// std::stop_token: the stop callbacks that the call registered run right there, on the watch thread, and must not
// wait (the Secret Service store only wakes the call, which then asks its helper process to give up: see
// credential_store.h). A call whose time ran out while it waited behind a stuck one is not run at all: its caller
// was already told that it failed.
//
// A call that has not returned `stop_grace` after that request (one whose helper takes its time to end) no longer
// holds up the calls behind it: its thread is left to it and a fresh thread serves the queue.
// Whatever it does when it returns at last is the caller's to drop (a shell::Responder keeps the first answer, which
// was the time-out), and its thread then ends. At most `max_abandoned` threads are left inside calls at once; past
// that the queue waits for one of them to return, so its calls time out as behind any stuck call. The worker never
// waits for them at its end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace lib {

// How long a page waits for the credential store: generous, since an unlock prompt waits for a person.
inline constexpr std::chrono::seconds kCredentialCallLimit{120};
// How long a call asked to stop may take to return before the next call is served on a fresh thread.
inline constexpr std::chrono::milliseconds kStopGrace{1000};
// How many threads may be left inside calls that never returned.
inline constexpr std::size_t kMaxAbandonedCalls = 4;

// "the credential store did not answer within 120 s"
std::string credential_timeout_text(std::chrono::milliseconds limit);

// The time the worker's limits are measured in: the steady clock in the program; a test drives a clock of its own,
// so that no limit runs out only because the machine was slow.
class WorkerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~WorkerClock() = default;
    virtual time_point now() = 0;
    // Waits on `changed`, notified when the worker's state changes, until `deadline` by this clock at the latest
    // (returning early is allowed: the caller looks again).
    virtual void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                            time_point deadline) = 0;
};

class CallWorker {
public:
    // `clock`: none for the steady clock.
    explicit CallWorker(std::chrono::milliseconds limit, std::chrono::milliseconds stop_grace = kStopGrace,
                        std::size_t max_abandoned = kMaxAbandonedCalls, std::shared_ptr<WorkerClock> clock = nullptr);
    // Ends the threads. A call still running is asked to stop and not waited for: it finishes on its own and its
    // result is dropped.
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Queues `run`; exactly one of the two callbacks is called unless the worker is destroyed first, except that a
    // call still running when its time runs out gets `expire`, then a stop request on its token, and finishes `run`
    // too, whenever it returns.
    void submit(std::function<void(std::stop_token)> run, std::function<void()> expire);
    void submit(std::function<void()> run, std::function<void()> expire);  // a call that cannot be stopped

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lib
