// TCP on 127.0.0.1 with POSIX sockets, the machine's monotonic clock and the kernel's random generator.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "companion_login/loopback.h"

namespace companion_login {

namespace {

// Uses the GNU strerror_r, which answers a pointer to the text (sometimes a static string rather
// than `buffer`), so the result is copied into a std::string before `buffer` goes out of scope.
std::string system_text(int code) {
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);  // the GNU form: answers the text, thread-safe
}

// Owns one descriptor and closes it when destroyed unless release() handed it on; -1 marks "owns
// nothing". Copying is deleted so that no descriptor is ever closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Rounds up so that a remaining 1.5 ms becomes 2 ms rather than 1, and 0.3 ms becomes 1 rather
// than a zero-wait poll. The cap of one day (86,400,000 ms) keeps the count inside poll's int
// argument.
int milliseconds_rounded_up(Duration d) {
    if (d <= Duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 24 * 60 * 60 * 1000));
}

// Waits until `fd` has bytes or its peer closed; errno tells the cause of a failure.
enum class Readiness { Ready, TimedOut, Failed };
// The deadline is fixed once, so a poll cut short by a signal (EINTR) is retried with only the
// time left rather than the whole timeout again. Once the deadline has passed, poll gets 0 and
// returns at once.
Readiness wait_readable(int fd, Duration timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, milliseconds_rounded_up(give_up - std::chrono::steady_clock::now()));
        if (rc > 0) return Readiness::Ready;
        if (rc == 0) return Readiness::TimedOut;
        if (errno != EINTR) return Readiness::Failed;
    }
}

class SocketConnection final : public Connection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {
        // The answer is 147 bytes and fits any send buffer; the limit only guards against a peer that never reads.
        timeval send_limit{10, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    }

    // The wait comes first, so recv runs only once bytes or the peer's close are pending. recv
    // answering 0 then yields an empty string, which callers read as the end of the stream.
    common::Result<std::string> read_some(std::size_t max_bytes, Duration timeout) override {
        switch (wait_readable(fd_.get(), timeout)) {
            case Readiness::TimedOut:
                return common::error("timed out");
            case Readiness::Failed:
                return common::error(system_text(errno));
            case Readiness::Ready:
                break;
        }
        std::string buffer(max_bytes, '\0');
        ssize_t n;
        do {
            n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return common::error(system_text(errno));
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    common::Status write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a write to a peer that has closed fail with an error instead of
            // raising SIGPIPE. A partial send only drops the bytes already sent and loops; once
            // SO_SNDTIMEO runs out, send fails and that error is answered.
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return common::error(system_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Stops at the first of: time used up, `drain_bytes` read, the peer's end of stream, or an
    // error. The descriptor itself is closed by fd_ when this connection is destroyed.
    void finish(Duration drain_for, std::size_t drain_bytes) override {
        // Closing with unread bytes pending makes the kernel send a reset, and browsers then show an error page
        // instead of the answer; so the sending side is shut first and the rest is read and dropped for a moment.
        if (::shutdown(fd_.get(), SHUT_WR) != 0) return;
        const auto give_up = std::chrono::steady_clock::now() + drain_for;
        char sink[4096];
        std::size_t drained = 0;
        while (drained < drain_bytes) {
            const auto remaining = give_up - std::chrono::steady_clock::now();
            if (remaining <= Duration::zero() || wait_readable(fd_.get(), remaining) != Readiness::Ready) return;
            const ssize_t n = ::recv(fd_.get(), sink, sizeof sink, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            drained += static_cast<std::size_t>(n);
        }
    }

private:
    FileDescriptor fd_;
};

class SocketListener final : public Listener {
public:
    SocketListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

    std::uint16_t port() const override { return port_; }

    // The listening socket is non-blocking, so an empty queue answers WouldBlock at once. EINTR is
    // also answered as WouldBlock so that the caller simply tries again.
    Accepted accept() override {
        // Close-on-exec, so that the browser started next never holds the callback socket open.
        const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return {AcceptStatus::Accepted, std::make_unique<SocketConnection>(fd)};
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {AcceptStatus::WouldBlock, nullptr};
        return {AcceptStatus::Failed, nullptr};
    }

private:
    FileDescriptor fd_;
    std::uint16_t port_;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

// One clock for the whole program, made on first call; C++ makes this static's initialization
// thread-safe.
std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

// Port 0 makes bind take a free port, which getsockname then reads back. Each early return closes
// the socket through `fd`, and only the success path releases it to the listener; 16 is the
// pending-connection backlog.
common::Result<std::unique_ptr<Listener>> open_loopback_listener() {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return common::error("failed to bind loopback listener: " + system_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return common::error("failed to bind loopback listener: " + system_text(errno));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return common::error("failed to configure listener: " + system_text(errno));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return common::error("failed to read bound port: " + system_text(errno));
    }
    return std::unique_ptr<Listener>(std::make_unique<SocketListener>(fd.release(), ntohs(bound.sin_port)));
}

// getrandom may fill fewer bytes than asked, so the loop continues from `filled` until the span is
// full. An empty span answers 0 without any call.
std::uint32_t kernel_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return static_cast<std::uint32_t>(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace companion_login
