// One watcher pass over 100 top-level windows, in memory and on the X display (run under Xvfb), and the CPU the
// watcher takes while it runs at its real period.
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "game_window/game_window.h"
#include "game_window/x11_window_source.h"

namespace {

using namespace game_window;

// An unset or empty DISPLAY makes the X11 benchmarks skip instead of failing to connect.
bool have_display() {
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

// Windows 1 to 99 belong to process 2, whose path lacks the searched text, so they stop at the
// executable check. Window 100 passes every test, so each iteration runs the full path once.
void BM_PassInMemory100Windows(benchmark::State& state) {
    MemoryWindowSource source;
    source.own_pid = 1;
    source.executables[2] = "/usr/bin/editor";
    source.executables[3] = "/opt/game/vizizoderazozer";
    for (WindowId id = 1; id <= 99; ++id) {
        source.windows.push_back({id, true, false, 2, 0, "Window " + std::to_string(id), ClientCorners{0, 0, 10, 10}});
    }
    source.windows.push_back({100, true, false, 3, 0, "TheMorrin", ClientCorners{0, 0, 800, 600}});
    source.foreground = 100;
    for (auto _ : state) benchmark::DoNotOptimize(read_game_state(source));
}
BENCHMARK(BM_PassInMemory100Windows);

// None of these titles is the game's, so every pass finds no game and times only enumeration and
// the per-window queries.
void BM_PassOnX11With100Windows(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 100; ++i) {
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(i * 5), 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string title = "Window " + std::to_string(i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    // Waiting for this reply forces the earlier create, property and map requests out, and the
    // server handles them in order before the pass begins.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let a window manager take them in

    X11WindowSource source;
    for (auto _ : state) benchmark::DoNotOptimize(read_game_state(source));
    // Records how many top-level windows the source actually enumerated, which can differ from the
    // 100 created.
    state.counters["windows"] = static_cast<double>(source.top_level_windows().size());
    for (xcb_window_t w : windows) xcb_destroy_window(c, w);
    xcb_disconnect(c);
}
BENCHMARK(BM_PassOnX11With100Windows)->Unit(benchmark::kMicrosecond);

// The payload is dropped. The measured cost is the watcher's passes at the real 400 ms period.
void BM_WatcherIdleCpu(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    GameWindowWatcher watcher([](const std::string&, const nlohmann::json&) {}, std::make_shared<X11WindowSource>(),
                              std::make_shared<input_observer::SteadySleeper>());
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    watcher.start();
    for (auto _ : state) {
        const double before = cpu();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        // Process CPU time counts every thread, with the main thread sleeping. Dividing the
        // milliseconds used by the 4 s waited gives CPU milliseconds per second of wall time.
        state.counters["cpu_ms_per_s"] = (cpu() - before) * 1000.0 / 4.0;
    }
    watcher.stop();
}
BENCHMARK(BM_WatcherIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
