#pragma once
// Test fixture for an observer on the real X server: the observer with its X11 source and probe, a recorder for
// what it emits, and a manual clock for its poll. Skips when there is no display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "input_observer/clock.h"
#include "input_observer/event_recorder.h"

namespace input_observer {

template <class Observer, class Source, class Probe>
struct RealObserverTest : ::testing::Test {
    EventRecorder recorder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<Observer> observer;

    void SetUp() override {
        using namespace std::chrono_literals;
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "DISPLAY is not set: the real observer needs an X server";
        observer = std::make_unique<Observer>(recorder.emit(), std::make_shared<Source>(), std::make_shared<Probe>(),
                                              clock);
        observer->start();
        ASSERT_TRUE(observer->wait_until_listening(kWaitLimit));
        clock->wait_for_sleepers(1);  // the poll's first wait has begun: advancing the clock runs a pass
    }
    void TearDown() override {
        if (observer) observer->stop();
    }
    static int run(const std::string& command) { return std::system(command.c_str()); }
};

}  // namespace input_observer
