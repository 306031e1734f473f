#pragma once
// Runs blocking calls off the event loop, one at a time, each answered within a time limit. Made for the credential
// store: the Secret Service may wait on an unlock prompt for as long as the user takes, or for ever when its prompter
// has died, and neither the windows nor a request to quit may wait with it.
//
// Calls run on one thread of the worker's own, in the order they were submitted, so that a save, a load and a clear
// never overlap or overtake each other. A call that has not finished within `limit` of its submission gets its
// `expire` callback (on the worker's watch thread) and its late result, if it ever comes, is the caller's to drop
// (a shell::Responder keeps the first answer). The running call is then asked to stop through its std::stop_token,
// which it passes on to what it waits for (the Secret Service's calls take a cancellable), so that the worker is
// free for the next call. A call whose time ran out while it waited behind a stuck one is not run at all: its
// caller was already told that it failed.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace lib {

// How long a page waits for the credential store: generous, since an unlock prompt waits for a person.
inline constexpr std::chrono::seconds kCredentialCallLimit{120};

// "the credential store did not answer within 120 s"
std::string credential_timeout_text(std::chrono::milliseconds limit);

class CallWorker {
public:
    explicit CallWorker(std::chrono::milliseconds limit);
    // Ends the threads. A call still running is not waited for: it finishes on its own and its result is dropped.
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Queues `run`; exactly one of the two callbacks is called unless the worker is destroyed first, except that a
    // call still running when its time runs out gets `expire`, then a stop request on its token, and finishes `run`
    // too (the destructor also asks a running call to stop).
    void submit(std::function<void(std::stop_token)> run, std::function<void()> expire);
    void submit(std::function<void()> run, std::function<void()> expire);  // a call that cannot be stopped

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lib
