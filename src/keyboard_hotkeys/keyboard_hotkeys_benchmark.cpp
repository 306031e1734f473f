// Time from a key event made with XTEST to the observer's emit (median and 99th percentile), and the CPU the
// keyboard observer takes while nothing is typed. Needs an X display (DISPLAY); run under Xvfb.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; the program's Status is common::Status

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "input_observer/idle_cpu_benchmark.h"
#include "keyboard_hotkeys/keyboard_observer.h"
#include "keyboard_hotkeys/x11_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

struct EmitWaiter {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    input_observer::Emit emit() {
        return [this](const std::string&, const nlohmann::json&) {
            {
                std::lock_guard lock(mutex);
                ++count;
            }
            arrived.notify_all();
        };
    }
    bool wait_for(int target) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(2), [&] { return count >= target; });
    }
};

void BM_KeyToEmitLatency(benchmark::State& state) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    EmitWaiter waiter;
    keyboard_hotkeys::KeyboardObserver observer(waiter.emit(), std::make_shared<keyboard_hotkeys::X11KeyboardSource>(),
                                                std::make_shared<keyboard_hotkeys::X11KeyboardProbe>(),
                                                std::make_shared<input_observer::SteadySleeper>());
    observer.start();
    if (!display || !observer.wait_until_listening(std::chrono::seconds(5))) {
        state.SkipWithError("observer did not start");
        return;
    }
    const KeyCode f24 = XKeysymToKeycode(display, XStringToKeysym("F24"));
    const KeyCode key = f24 ? f24 : XKeysymToKeycode(display, XStringToKeysym("F12"));
    std::vector<double> micros;
    int expected = 0;
    for (auto _ : state) {
        for (bool press : {true, false}) {
            const auto sent = Clock::now();
            XTestFakeKeyEvent(display, key, press ? True : False, CurrentTime);
            XFlush(display);
            if (!waiter.wait_for(++expected)) {
                state.SkipWithError("event did not arrive");
                return;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    observer.stop();
    XCloseDisplay(display);
}
BENCHMARK(BM_KeyToEmitLatency)->Iterations(500)->UseRealTime();

void BM_IdleCpu(benchmark::State& state) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    EmitWaiter waiter;
    keyboard_hotkeys::KeyboardObserver observer(waiter.emit(), std::make_shared<keyboard_hotkeys::X11KeyboardSource>(),
                                                std::make_shared<keyboard_hotkeys::X11KeyboardProbe>(),
                                                std::make_shared<input_observer::SteadySleeper>());
    input_observer::measure_idle_cpu(state, observer);
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
