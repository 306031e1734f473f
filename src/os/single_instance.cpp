/*
 * Lets one process own an abstract Unix socket name and passes each later launch's working folder
 * and arguments to it. initialize binds the name. On success it listens and starts a thread
 * running serve, which polls the listening socket and an eventfd and handles connections one at a
 * time in serve_one. On EADDRINUSE, hand_over connects, checks the peer's uid, sends the encoded
 * message and waits for a one-byte answer, and the process then ends through exit_process. The
 * destructor signals the eventfd and joins the thread before closing either descriptor.
 */
#include "os/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "common/utf8.h"

namespace os {

namespace {

// The single byte serve_one sends after the posted callback has run or answer_timeout has passed;
// hand_over counts it as Delivered.
constexpr char kAck = 1;

// Replaces each byte that does not start a valid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text) {
    return common::to_valid_utf8(text, common::Utf8Errors::ReplaceEachByte);
}

// The returned length covers the family, the leading zero byte and the name bytes only, so no
// trailing zeros become part of the name. A 20-byte name gives offsetof(sun_path) + 21. Longer
// names are cut to sizeof(sun_path) - 1 bytes.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] == 0: the abstract namespace
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// A failed getsockopt counts as a different user, so an unknown peer is refused.
bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == getuid();
}

// Example: 2500 ms gives tv_sec 2 and tv_usec 500000. Blocking send and recv then fail after the
// limit instead of waiting forever. setsockopt results are ignored.
void set_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// send may take only part of the bytes, so this loops. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. A zero return counts as failure.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// _exit skips atexit handlers and stdio flushing, so the C streams are flushed first.
void default_exit(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

// Nothing is escaped: a "|" inside the folder or an argument becomes an extra split on decode.
// Example: "/w", {"app", "-x"} gives "/w|app|-x".
std::string encode_handover(const std::string& working_folder, const std::vector<std::string>& arguments) {
    std::string message = working_folder;
    for (const auto& argument : arguments) message += "|" + argument;
    return message;
}

Handover decode_handover(std::string_view message) {
    // Everything from the first NUL byte on is dropped.
    message = message.substr(0, message.find('\0'));
    std::string text = sanitize_utf8(message);
    Handover handover;
    auto bar = text.find('|');
    if (bar == std::string::npos) {
        handover.working_folder = text;
        return handover;
    }
    handover.working_folder = text.substr(0, bar);
    std::size_t start = bar + 1;
    for (;;) {
        auto next = text.find('|', start);
        // When next is npos, npos - start is huge and substr clamps it to the end. Example:
        // "/w|a||b" gives folder "/w" and arguments "a", "", "b". A trailing "|" adds an empty
        // argument.
        handover.arguments.push_back(text.substr(start, next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return handover;
}

std::string single_instance_socket_name(const std::string& identifier, const EnvironmentLookup& env) {
    std::string name = identifier + "-si-" + std::to_string(getuid());
    // One instance per session: the runtime folder is the session's own (a private one in tests and sandboxes).
    auto runtime = env("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return name;
    // 64-bit FNV-1a over the runtime folder's bytes, printed as 16 hex digits, so different
    // sessions of one user get different names.
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : *runtime) hash = (hash ^ c) * 0x100000001b3ull;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(hash));
    return name + "-" + suffix;
}

std::vector<std::string> current_process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // cmdline ends each argument with a NUL, so the final NUL ends the loop without adding an
    // empty element. An unreadable file gives an empty vector.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string current_working_folder() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            std::string folder = buffer.data();
            // A decoded message is sanitized, so a folder that is not valid UTF-8 could not arrive
            // unchanged.
            return sanitize_utf8(folder) == folder ? folder : "";  // not valid text: sent as empty
        }
        // On ERANGE the buffer doubles from 4096; the last try is at 2 MiB, because the check only
        // stops once the size exceeds 1 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
}

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options)
    : callback_(std::move(callback)), options_(std::move(options)) {
    // initialize always calls exit_process after a delivered hand-over, so it must never be empty.
    if (!options_.exit_process) options_.exit_process = default_exit;
}

SingleInstancePlugin::~SingleInstancePlugin() {
    // The eventfd write wakes serve's poll so the thread returns. The join comes before the
    // closes, so the thread never polls a closed descriptor.
    if (wake_fd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    }
    if (listener_.joinable()) listener_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

common::Status SingleInstancePlugin::initialize(shell::App& app) {
    sockaddr_un address{};
    socklen_t length = abstract_address(options_.socket_name, address);
    // Only one socket can bind an abstract name, so the bind acts as the lock. Each NoListener
    // result waits 100 ms; after three, startup goes on without listening.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return common::error(std::string("single instance socket: ") + std::strerror(errno));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            if (::listen(fd, 8) != 0) {
                int code = errno;
                ::close(fd);
                return common::error(std::string("single instance listen: ") + std::strerror(code));
            }
            listen_fd_ = fd;
            wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
            // app is captured by reference and used until the destructor joins the thread.
            listener_ = std::thread([this, &app] { serve(app); });
            return {};
        }
        int code = errno;
        ::close(fd);
        if (code != EADDRINUSE) return common::error(std::string("single instance bind: ") + std::strerror(code));
        // After Failed, startup goes on without a listener, so is_first_instance returns false.
        switch (hand_over()) {
            case HandOver::Delivered:
                // The default exit never returns.
                options_.exit_process(0);
                return {};  // reached only when the exit function returns (tests)
            case HandOver::Failed:
                std::fputs("[single-instance] the running instance did not take the hand-over; starting anyway\n",
                           stderr);
                return {};
            case HandOver::NoListener:
                // The first instance is between bind and listen, or has just ended: try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
        }
    }
    std::fputs("[single-instance] another process holds the instance name; starting anyway\n", stderr);
    return {};
}

SingleInstancePlugin::HandOver SingleInstancePlugin::hand_over() {
    sockaddr_un address{};
    socklen_t length = abstract_address(options_.socket_name, address);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOver::Failed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return HandOver::NoListener;
    }
    // The name can be taken by anyone on the machine: our arguments go only to a listener of our own user.
    if (!peer_is_same_user(fd)) {
        ::close(fd);
        return HandOver::Failed;
    }
    set_timeout(fd, options_.answer_timeout);
    std::string message = encode_handover(options_.working_folder, options_.arguments);
    // The receiver refuses messages over kMaxHandoverBytes. The fallback sends an empty folder and
    // at most 4096 bytes of the first argument.
    if (message.size() > kMaxHandoverBytes) {
        // Too long to hand over whole: the running instance only needs to know that a launch happened.
        message = encode_handover("", {options_.arguments.empty() ? std::string() : options_.arguments[0].substr(0, 4096)});
    }
    // Shutting down the write side gives the reader end of file, which is how serve_one knows the
    // message is complete.
    bool sent = send_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
    char ack = 0;
    // This recv is bounded by answer_timeout through set_timeout. A return of 0 or a wrong byte
    // ends as Failed.
    ssize_t n = sent ? ::recv(fd, &ack, 1, 0) : -1;
    ::close(fd);
    if (!sent) return HandOver::Failed;
    if (n == 1 && ack == kAck) return HandOver::Delivered;
    // No answer in time: the running instance has the message but is slow; a close without answer is a refusal.
    if (n < 0) return HandOver::Delivered;
    return HandOver::Failed;
}

void SingleInstancePlugin::serve(shell::App& app) {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The eventfd is checked first, so a pending connection is dropped at shutdown. Poll
        // errors other than EINTR end the thread silently.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        serve_one(app, connection);
        ::close(connection);
    }
}

void SingleInstancePlugin::serve_one(shell::App& app, int connection) {
    // Refused connections are closed unanswered, so the sender's recv returns 0 and it reports
    // Failed.
    if (!peer_is_same_user(connection)) return;
    set_timeout(connection, options_.message_time_limit);
    // The whole message within the limit, however it is cut up: a peer that trickles bytes must not hold the
    // listener (a timeout per read would restart with every byte).
    const auto deadline = std::chrono::steady_clock::now() + options_.message_time_limit;
    std::string message;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return;  // too slow: no hand-over
        pollfd readable{connection, POLLIN, 0};
        int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        // MSG_DONTWAIT keeps the read from blocking past the deadline that poll was given.
        ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return;  // broken: no hand-over
        if (n == 0) break;
        message.append(buffer, static_cast<std::size_t>(n));
        // An oversized message is dropped unanswered.
        if (message.size() > kMaxHandoverBytes) return;  // refused whole
    }
    auto handover = decode_handover(message);
    // The promise is shared because the posted task can run after serve_one has given up waiting
    // and returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app.post([this, &app, handover = std::move(handover), done]() mutable {
        if (callback_) callback_(app, std::move(handover.arguments), std::move(handover.working_folder));
        done->set_value();
    });
    // The answer is sent even when the wait timed out, so the sender still counts a slow hand-over
    // as delivered.
    finished.wait_for(options_.answer_timeout);
    send_all(connection, std::string_view(&kAck, 1));
}

}  // namespace os
