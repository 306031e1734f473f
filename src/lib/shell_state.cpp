/*
 * Holds the process-wide records behind process_state(), which are created lazily with real
 * services or swapped by install_process_state for tests. It also holds the single
 * LeaseExpiryTimer thread that waits on the latest lease deadline. The timer reads time only
 * through the Clock interface; a jumping test clock wakes it through on_jump, guarded by a weak
 * pointer so that a destroyed timer is never woken. Readers reach the records through an atomic
 * pointer without locking, while creation and replacement take state_mutex.
 */
#include "lib/shell_state.h"

#include <unistd.h>

#include "lib/debug_log.h"

namespace lib {

OverlayState default_overlay_state() { return OverlayState{}; }

ShellServices default_services() {
    ShellServices services;
    services.clock = std::make_shared<SystemClock>();
    services.foreground = std::shared_ptr<os::ForegroundWindows>(os::make_x11_foreground_windows());
    // Loops because write may write only part of the line. An error or a zero-byte write ends the
    // attempt, and the rest of the line is dropped.
    services.write_stderr = [](std::string_view line) {
        std::size_t written = 0;
        while (written < line.size()) {
            ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
            if (n <= 0) return;
            written += static_cast<std::size_t>(n);
        }
    };
    services.environment = os::process_environment();
    return services;
}

std::optional<std::filesystem::path> config_folder(const shell::App& app) {
    return os::config_folder(app.context().product.identifier, process_state().services.environment);
}

std::optional<std::filesystem::path> log_folder(const shell::App& app) {
    return os::log_folder(app.context().product.identifier, process_state().services.environment);
}

// ---- lease-expiry timer ------------------------------------------------------------------------------------------

LeaseExpiryTimer::LeaseExpiryTimer(std::shared_ptr<Clock> clock, Expire expire)
    : clock_(std::move(clock)), expire_(std::move(expire)), alive_(std::make_shared<LeaseExpiryTimer*>(this)) {
    // The clock keeps only a weak pointer: once the destructor resets alive_, a later jump finds
    // nothing to wake.
    clock_->on_jump([alive = std::weak_ptr<LeaseExpiryTimer*>(alive_)] {
        if (auto self = alive.lock()) (*self)->wake();
    });
}

LeaseExpiryTimer::~LeaseExpiryTimer() {
    // Reset first so that clock jumps stop reaching this timer before the thread is stopped.
    alive_.reset();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LeaseExpiryTimer::schedule(MonotonicInstant deadline) {
    {
        std::lock_guard lock(mutex_);
        // Scheduling 10 s while a 5 s deadline is still waiting replaces it, so only the 10 s
        // deadline fires.
        deadline_ = deadline;  // only the newest lease can still expire: older deadlines are harmless anyway
        // The thread starts with the first deadline and then serves every later one.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
}

void LeaseExpiryTimer::wake() { cv_.notify_all(); }

bool LeaseExpiryTimer::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false if the timeout passes first. run() notifies after each expiry, so this
    // predicate is rechecked then.
    return cv_.wait_for(lock, timeout, [this] { return !deadline_ && !firing_; });
}

void LeaseExpiryTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!deadline_) {
            cv_.wait(lock);
            continue;
        }
        auto now = clock_->monotonic_now();
        // Waits out the remaining time, then loops to re-read the clock, since a wake-up may be
        // spurious, a new deadline or a clock jump.
        if (now < *deadline_) {
            // Real time and the injected clock agree in the program; a test clock wakes us when it jumps.
            cv_.wait_for(lock, *deadline_ - now);
            continue;
        }
        auto deadline = *deadline_;
        // The deadline is cleared before firing, so a schedule() made during the expiry is kept
        // for the next round.
        deadline_.reset();
        firing_ = true;
        // expire_ runs without the lock, so it may call schedule() without deadlocking.
        lock.unlock();
        expire_(deadline);
        lock.lock();
        firing_ = false;
        cv_.notify_all();
    }
}

// ---- records -------------------------------------------------------------------------------------------------------

ProcessState::ProcessState(ShellServices s) : services(std::move(s)) {}

ProcessState::~ProcessState() {
    lease_timer.reset();  // joins the timer thread before the records it uses go
}

namespace {

std::mutex& state_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<ProcessState>& state_slot() {
    static std::unique_ptr<ProcessState> slot;
    return slot;
}

std::atomic<ProcessState*>& current_state() {
    static std::atomic<ProcessState*> current{nullptr};
    return current;
}

}  // namespace

ProcessState& process_state() {
    // Fast path: once published, the records are read without locking. The release store below
    // ensures they are fully built before they are seen.
    if (auto* state = current_state().load(std::memory_order_acquire)) return *state;
    std::lock_guard lock(state_mutex());
    if (!state_slot()) {
        state_slot() = std::make_unique<ProcessState>(default_services());
        current_state().store(state_slot().get(), std::memory_order_release);
    }
    return *state_slot();
}

void install_process_state(ShellServices services) {
    std::lock_guard lock(state_mutex());
    // The timer is taken out under its own mutex and then destroyed, which joins its thread, while
    // current_state still points at the old records.
    if (auto& old = state_slot()) {
        // Stop the old timer while its records are still the current ones: an expiry in flight finishes first.
        std::unique_ptr<LeaseExpiryTimer> timer;
        {
            std::lock_guard timer_lock(old->lease_timer_mutex);
            timer = std::move(old->lease_timer);
        }
        timer.reset();
    }
    // Cleared before the old records go, so callers during the swap take the locked path, wait on
    // state_mutex, and then get the new records.
    current_state().store(nullptr);
    state_slot().reset();
    state_slot() = std::make_unique<ProcessState>(std::move(services));
    current_state().store(state_slot().get(), std::memory_order_release);
}

OverlayState copy_overlay_state() {
    auto& state = process_state();
    std::lock_guard lock(state.overlay_mutex);
    // Returns a copy, so callers read the fields without holding overlay_mutex.
    return state.overlay;
}

void write_diagnostic(std::string_view line) {
    auto& services = process_state().services;
    // With no writer installed, the line is silently dropped.
    if (services.write_stderr) services.write_stderr(line);
}

}  // namespace lib
