#pragma once
// The loopback socket, clock and random source that the sign-in listener uses, as small interfaces: the real ones
// (loopback_posix.cpp) speak TCP on 127.0.0.1, the tests drive in-memory twins and a clock that never sleeps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace companion_login {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleep_for(Duration duration) = 0;
};

// The monotonic clock of the machine.
std::shared_ptr<Clock> steady_clock();

// One accepted connection from the browser.
class Connection {
public:
    virtual ~Connection() = default;
    // Waits at most `timeout` for bytes and answers up to `max_bytes` of them; an empty answer is the end of the
    // stream. A timeout or a socket error is an error.
    virtual common::Result<std::string> read_some(std::size_t max_bytes, Duration timeout) = 0;
    // Writes everything or fails.
    virtual common::Status write_all(std::string_view bytes) = 0;
    // Ends the answer: shuts the sending side, then reads and drops what the peer still sends until it closes, for
    // at most `drain_for` and `drain_bytes`, so that the peer sees the answer rather than a reset. Then closes.
    virtual void finish(Duration drain_for, std::size_t drain_bytes) = 0;
};

enum class AcceptStatus { Accepted, WouldBlock, Failed };

struct Accepted {
    AcceptStatus status = AcceptStatus::WouldBlock;
    std::unique_ptr<Connection> connection;  // set only when Accepted
};

// A non-blocking listener; closed when destroyed.
class Listener {
public:
    virtual ~Listener() = default;
    virtual std::uint16_t port() const = 0;
    virtual Accepted accept() = 0;
};

// Binds a listener to 127.0.0.1 at a port that the system chooses. The error texts are the sign-in's own:
// "failed to bind loopback listener: ", "failed to configure listener: " or "failed to read bound port: "
// followed by the system's text.
common::Result<std::unique_ptr<Listener>> open_loopback_listener();

// Fills `bytes` from a random source and answers its status: 0 on success, else the source's error code.
using RandomSource = std::function<std::uint32_t(std::span<std::uint8_t> bytes)>;

// The kernel's random generator (getrandom); a failure answers the errno value.
std::uint32_t kernel_random(std::span<std::uint8_t> bytes);

}  // namespace companion_login
