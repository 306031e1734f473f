/*
 * Implements the two sleepers. SteadySleeper waits on a condition variable with a real timeout.
 * ManualClock keeps a pretend now_ and a multiset of the deadlines of loops that are asleep, all
 * guarded by one mutex and one condition variable. advance moves now_, wakes the sleepers, and
 * then blocks until no deadline is due and every woken loop has gone back to sleep;
 * awake_after_advance_ counts the loops still awake. interrupt ends every wait.
 */
#include "input_observer/clock.h"

namespace input_observer {

bool SteadySleeper::sleep_for(Millis duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return interrupted_; });
}

void SteadySleeper::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

bool ManualClock::sleep_for(Millis duration) {
    std::unique_lock lock(mutex_);
    // A loop that comes back to sleep after a wake takes itself off the awake count that advance
    // waits on. A loop's first sleep finds the count at zero and leaves it there.
    if (awake_after_advance_ > 0) --awake_after_advance_;
    const Millis deadline = now_ + duration;
    auto entry = deadlines_.insert(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return interrupted_ || now_ >= deadline; });
    deadlines_.erase(entry);
    if (!interrupted_) ++awake_after_advance_;
    changed_.notify_all();
    return !interrupted_;
}

void ManualClock::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

void ManualClock::advance(Millis duration) {
    std::unique_lock lock(mutex_);
    now_ += duration;
    changed_.notify_all();
    // Every loop whose deadline has come wakes, makes its pass and sleeps again with a deadline in the future.
    changed_.wait(lock, [&] {
        return interrupted_ ||
               ((deadlines_.empty() || *deadlines_.begin() > now_) && awake_after_advance_ == 0);
    });
}

void ManualClock::wait_for_sleepers(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return interrupted_ || deadlines_.size() >= count; });
}

Millis ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

}  // namespace input_observer
