/*
 * Counts lines against a fixed-length window that restarts at the first request after it has
 * expired, all under one mutex; write asks admit and prints the count of lines left out before the
 * admitted line.
 */
#include "common/log_limiter.h"

#include <cstdio>
#include <utility>

namespace common {

LogLimiter::LogLimiter(int lines_per_window, std::chrono::steady_clock::duration window, Clock clock)
    : lines_per_window_(lines_per_window), window_(window), clock_(std::move(clock)) {}

LogLimiter::Admission LogLimiter::admit() {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // With 2 lines per second: lines at 0.0 s and 0.3 s pass, one at 0.5 s is counted, and one at
    // 1.2 s opens a new window and reports 1 left out.
    if (!started_ || now - window_start_ >= window_) {
        started_ = true;
        window_start_ = now;
        written_in_window_ = 0;
    }
    if (written_in_window_ >= lines_per_window_) {
        ++left_out_;
        return {};
    }
    ++written_in_window_;
    return {true, std::exchange(left_out_, 0)};
}

void LogLimiter::write(std::string_view area, std::string_view line) {
    const Admission admission = admit();
    if (!admission.write) return;
    const int area_length = static_cast<int>(area.size());
    if (admission.left_out > 0) {
        std::fprintf(stderr, "[%.*s] %llu more lines left out\n", area_length, area.data(),
                     static_cast<unsigned long long>(admission.left_out));
    }
    std::fprintf(stderr, "[%.*s] %.*s\n", area_length, area.data(), static_cast<int>(line.size()), line.data());
}

}  // namespace common
