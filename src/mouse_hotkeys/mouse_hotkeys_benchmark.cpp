// The CPU that the mouse observer takes while no button is used (X display needed; run under Xvfb), and the cost
// of turning one raw record into channel items.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "input_observer/idle_cpu_benchmark.h"
#include "mouse_hotkeys/mouse_observer.h"
#include "mouse_hotkeys/x11_mouse.h"

namespace {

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
    input_observer::measure_idle_cpu(state, observer);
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
