#pragma once
// Bounds a kind of log line that outside input can cause as often as it likes (a page asking for files that do not
// exist, a page sending calls the bridge refuses): at most `lines_per_window` lines in each window of time; the
// lines left out are counted, and the first line let through after them says how many there were. Thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace common {

class LogLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Admission {
        bool write = false;          // write this line
        std::uint64_t left_out = 0;  // lines left out before it (report them first); only when `write`
    };

    explicit LogLimiter(int lines_per_window, std::chrono::steady_clock::duration window = std::chrono::seconds(1),
                        Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Asks for one line now.
    Admission admit();

    // Writes "[<area>] <line>" to standard error when admitted, after a line counting what was left out before it.
    void write(std::string_view area, std::string_view line);

private:
    const int lines_per_window_;
    const std::chrono::steady_clock::duration window_;
    const Clock clock_;
    std::mutex mutex_;
    bool started_ = false;
    std::chrono::steady_clock::time_point window_start_{};
    int written_in_window_ = 0;
    std::uint64_t left_out_ = 0;
};

}  // namespace common
