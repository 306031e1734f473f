#pragma once
// The application shell's process-wide records and the services they reach the system through.
//
// Records (each created at first use, never reset while the program runs):
//   overlay           the inputs of the overlay rule                      guarded by overlay_mutex
//   overlay_missing_reported  the missing overlay window was reported     atomic, false -> true once
//   map_window_shown  the map window is shown (its Shown / Hidden window events)      atomic
//   tray_status_item  id of the tray's status line, once the tray exists  guarded by tray_status_mutex
//   last_overlay_status  status text last reported                        guarded by last_status_mutex
//   remembered_foreground_window  where the focus goes back to            guarded by remembered_mutex
//   debug log sink    set once by init_debug_log                          see debug_log.h
// Lock order: overlay_mutex is only held to copy or change fields. last_status_mutex is the outer lock of the
// overlay rule; inside it the debug log's file lock and then tray_status_mutex are taken one after the other. No lock
// here is held while a thread waits for the event loop.
//
// Services (clock, foreground window, standard error, environment) are injected so that every timing rule and every
// report can be tested without sleeping and without a display.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game_window/game_state.h"
#include "os/foreground_window.h"
#include "os/known_folders.h"
#include "shell/shell.h"

namespace lib {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// The game window's client area and one report of the game window watcher ("game://state"): the watcher's own types.
using GameClientRect = game_window::GameClientRect;
using GameReport = game_window::GameState;

struct OverlayState {
    std::optional<MonotonicInstant> lease_expires_at;  // none: no lease
    std::optional<GameClientRect> game_rect;
    bool overlay_enabled = true;
    bool game_running = false;
    bool game_focused = false;
    bool map_open = false;
};

OverlayState default_overlay_state();

// ---- services ------------------------------------------------------------------------------------------------------

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonotonicInstant monotonic_now() = 0;
    virtual std::chrono::system_clock::time_point system_now() = 0;
    // Called by a timer that waits for this clock: `wake` runs whenever the clock jumps (never for a real clock).
    virtual void on_jump(std::function<void()> wake) {}
};

class SystemClock final : public Clock {
public:
    MonotonicInstant monotonic_now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now(); }
};

// A clock moved by hand (tests).
class ManualClock final : public Clock {
public:
    MonotonicInstant monotonic_now() override {
        std::lock_guard lock(mutex_);
        return monotonic_;
    }
    std::chrono::system_clock::time_point system_now() override {
        std::lock_guard lock(mutex_);
        return system_;
    }
    void on_jump(std::function<void()> wake) override {
        std::lock_guard lock(mutex_);
        wakers_.push_back(std::move(wake));
    }
    void advance(std::chrono::nanoseconds by) {
        std::vector<std::function<void()>> wakers;
        {
            std::lock_guard lock(mutex_);
            monotonic_ += by;
            system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
            wakers = wakers_;
        }
        for (auto& wake : wakers) wake();
    }
    void set_system(std::chrono::system_clock::time_point at) {
        std::lock_guard lock(mutex_);
        system_ = at;
    }

private:
    std::mutex mutex_;
    MonotonicInstant monotonic_ = MonotonicInstant(std::chrono::hours(1000));
    std::chrono::system_clock::time_point system_ = std::chrono::system_clock::time_point(std::chrono::hours(480000));
    std::vector<std::function<void()>> wakers_;
};

struct ShellServices {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<os::ForegroundWindows> foreground;
    std::function<void(std::string_view line)> write_stderr;  // one whole line (with its "\n") per call
    os::EnvironmentLookup environment;                         // for the known folders
};

// The real ones: system clock, EWMH foreground window, standard error, the process environment.
ShellServices default_services();

// The configuration and log folders of the running application (its identifier joined to the known folders).
std::optional<std::filesystem::path> config_folder(const shell::App& app);
std::optional<std::filesystem::path> log_folder(const shell::App& app);

// ---- the lease-expiry timer --------------------------------------------------------------------------------------

// One thread for every lease expiry of the process: it waits for the deadline of the latest lease and then runs the
// expiry check. A newer lease replaces the deadline, so a flood of lease events never adds threads.
class LeaseExpiryTimer {
public:
    using Expire = std::function<void(MonotonicInstant deadline)>;
    LeaseExpiryTimer(std::shared_ptr<Clock> clock, Expire expire);
    ~LeaseExpiryTimer();  // stops and joins the thread
    void schedule(MonotonicInstant deadline);  // starts the thread on first use
    void wake();                               // re-reads the clock (the clock jumped)
    // Waits until no deadline is pending and no expiry check is running (tests).
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    void run();
    std::shared_ptr<Clock> clock_;
    Expire expire_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<MonotonicInstant> deadline_;
    bool firing_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::shared_ptr<LeaseExpiryTimer*> alive_;  // the clock's wake-up reaches this timer only while it lives
};

// ---- the records ---------------------------------------------------------------------------------------------------

class DebugLogSink;

struct ProcessState {
    explicit ProcessState(ShellServices services);
    ~ProcessState();

    ShellServices services;

    std::mutex overlay_mutex;
    OverlayState overlay = default_overlay_state();

    std::atomic<bool> overlay_missing_reported{false};

    // Follows the map window's Shown and Hidden events, whoever showed or hid it, so that the game watcher's
    // listener knows whether there is a map to close without asking the event loop on every report.
    std::atomic<bool> map_window_shown{false};

    std::mutex tray_status_mutex;
    std::optional<std::string> tray_status_item;

    std::mutex last_status_mutex;
    std::optional<std::string> last_overlay_status;
    std::uint64_t overlay_generation = 0;  // counts overlay decisions, under last_status_mutex

    // The newest overlay decision carried out so far: an older decision that arrives late is dropped.
    std::mutex overlay_apply_mutex;
    std::uint64_t overlay_applied_generation = 0;

    std::mutex remembered_mutex;
    std::optional<os::WindowHandle> remembered_foreground_window;

    // The debug-log sink: set once (under debug_log_set_mutex), read without a lock afterwards (debug_log.h).
    std::mutex debug_log_set_mutex;
    std::unique_ptr<DebugLogSink> debug_log_holder;
    std::atomic<DebugLogSink*> debug_log{nullptr};

    std::unique_ptr<LeaseExpiryTimer> lease_timer;  // created with the first lease, under lease_timer_mutex
    std::mutex lease_timer_mutex;
};

// The process's records, created with default_services() at first use.
ProcessState& process_state();
// Replaces the records (tests: each test starts from the initial values with its own services). The previous
// records are destroyed, which stops their timer thread.
void install_process_state(ShellServices services);

// Copies the overlay state under its lock.
OverlayState copy_overlay_state();

// Writes one line (ending in "\n") to the diagnostics output in one call.
void write_diagnostic(std::string_view line);

}  // namespace lib
