// The CPU that the mouse observer takes while no button is used (X display needed; run under Xvfb), and the cost
// of turning one raw record into channel items.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "mouse_hotkeys/mouse_observer.h"
#include "mouse_hotkeys/x11_mouse.h"

namespace {

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_IdleCpu(benchmark::State& state) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    mouse_hotkeys::MouseObserver observer([](const std::string&, const nlohmann::json&) {},
                                          std::make_shared<mouse_hotkeys::X11MouseSource>(),
                                          std::make_shared<mouse_hotkeys::X11MouseProbe>(),
                                          std::make_shared<input_observer::SteadySleeper>());
    observer.start();
    observer.wait_until_listening(std::chrono::seconds(5));
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["cpu_ms_per_s"] = (process_cpu_seconds() - before) * 1000.0 / 2.0;
    }
    observer.stop();
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandleRecord(benchmark::State& state) {
    mouse_hotkeys::MouseObserver observer([](const std::string&, const nlohmann::json&) {},
                                          std::make_shared<mouse_hotkeys::MemoryMouseSource>(),
                                          std::make_shared<input_observer::MemoryKeyStateProbe>(),
                                          std::make_shared<input_observer::ManualClock>());
    observer.start();
    for (auto _ : state) observer.handle_record({mouse_hotkeys::kButton4Down | mouse_hotkeys::kButton4Up});
    observer.stop();
}
BENCHMARK(BM_HandleRecord);

}  // namespace
