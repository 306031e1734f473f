#include "common/log_limiter.h"

#include <utility>

namespace common {

LogLimiter::LogLimiter(int lines_per_window, std::chrono::steady_clock::duration window, Clock clock)
    : lines_per_window_(lines_per_window), window_(window), clock_(std::move(clock)) {}

LogLimiter::Admission LogLimiter::admit() {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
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

}  // namespace common
