#pragma once
// The waits of the background loops (the 5 s push-to-talk poll, the 400 ms game window pass). Loops wait through a
// Sleeper so that tests can drive every period with a manual clock instead of sleeping, and so that an owner can
// end a wait at once when it stops its threads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace input_observer {

using Millis = std::chrono::milliseconds;

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits `duration`. Answers false when the wait was interrupted: the loop is to end.
    virtual bool sleep_for(Millis duration) = 0;
    // Ends every current and every later wait at once.
    virtual void interrupt() = 0;
};

// Real time, on the steady clock.
class SteadySleeper final : public Sleeper {
public:
    bool sleep_for(Millis duration) override;
    void interrupt() override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

// Time that moves only when a test moves it. A loop that sleeps here wakes when the clock passes its deadline;
// `advance` then waits until that loop has finished its pass and sleeps again, so a test sees the pass's effects as
// soon as `advance` returns. Advance by no more than the shortest period at a time: a loop makes one pass per wake.
class ManualClock final : public Sleeper {
public:
    bool sleep_for(Millis duration) override;
    void interrupt() override;

    void advance(Millis duration);
    // Waits until `count` loops are asleep (each loop's first wait has begun).
    void wait_for_sleepers(std::size_t count);
    Millis now() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Millis now_{0};
    std::multiset<Millis> deadlines_;  // one per loop asleep
    std::size_t awake_after_advance_ = 0;
    bool interrupted_ = false;
};

}  // namespace input_observer
