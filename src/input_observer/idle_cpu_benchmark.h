#pragma once
// Benchmark support: what an observer that is started and listening costs while nothing happens, in milliseconds
// of this process's CPU time per second of wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace input_observer {

inline double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class Observer>
void measure_idle_cpu(benchmark::State& state, Observer& observer) {
    observer.start();
    observer.wait_until_listening(std::chrono::seconds(5));
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["cpu_ms_per_s"] = (process_cpu_seconds() - before) * 1000.0 / 2.0;
    }
    observer.stop();
}

}  // namespace input_observer
