#pragma once
// Sign-in through the user's own browser. start_companion_login opens a short-lived HTTP listener on 127.0.0.1,
// makes a random state, opens the website's sign-in page in the system browser with the port and the state
// appended, and returns at once. The listener thread waits for exactly one request, answers it with a fixed plain
// text, checks the state and tells the pages the outcome:
//   "login://code"   {"code": text}
//   "login://failed" {"reason": "timeout" | "accept_error" | "read_error" | "malformed_request" | "state_mismatch"}
// A newer attempt silently ends the one before it through LoginRegistry. The state and the code are never logged.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "companion_login/loopback.h"

namespace companion_login {

using namespace std::chrono_literals;

inline constexpr const char* kCodeEvent = "login://code";
inline constexpr const char* kFailedEvent = "login://failed";

// Error texts of start_companion_login.
inline constexpr const char* kUrlNotHttp = "login_url must be an http(s) URL";
inline constexpr const char* kUrlHasControlCharacters = "login_url must not contain control characters";
inline constexpr const char* kBrowserFailedPrefix = "failed to open system browser: ";
inline constexpr const char* kListenerThreadFailedPrefix = "failed to start login listener: ";

// The one answer the browser gets, whatever it asked: 147 bytes.
inline constexpr std::string_view kCallbackAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 48\r\n"
    "Connection: close\r\n"
    "\r\n"
    "You can close this window and return to the app.";

inline constexpr std::size_t kStateBytes = 32;
inline constexpr std::size_t kReadBufferBytes = 8192;

// The listener's limits. A hostile local process that connects first can end the attempt, but can neither hold the
// thread beyond these limits nor make it keep more than max_line_bytes + one read buffer.
struct ListenerLimits {
    Duration deadline = 120s;            // wait for a connection, from the listener's start
    Duration poll_interval = 50ms;       // between non-blocking accepts
    Duration read_timeout = 10s;         // for the whole request line, not per read
    // Request line, line feed included: authorisation codes can be long, so well above a browser's usual URL.
    std::size_t max_line_bytes = 64 * 1024;
    Duration drain_for = 1s;             // after answering: wait for the browser to close its side
    std::size_t drain_bytes = 64 * 1024;
};

// The cancel flag of one attempt, shared by the registry and that attempt's listener thread.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Managed state: the newest attempt's cancel flag.
class LoginRegistry {
public:
    // Cancels the previous attempt, if any, and makes `next` the current one.
    void replace_current(CancelFlag next);

private:
    std::mutex mutex_;
    CancelFlag current_cancel_;
};

using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;
// Opens a URL with the system's default handler; an error text when it could not be started.
using BrowserOpener = std::function<common::Status(const std::string& url)>;

// What start_companion_login needs from the machine; tests swap each part.
struct LoginPlatform {
    std::function<common::Result<std::unique_ptr<Listener>>()> open_listener = open_loopback_listener;
    RandomSource random = kernel_random;
    std::shared_ptr<Clock> clock = steady_clock();
    ListenerLimits limits;
};

// The command body. Returns once the browser was asked to open the address; the outcome arrives as an event
// through `emit`, from the listener thread.
common::Status start_companion_login(LoginRegistry& registry, const std::string& login_url, Emit emit,
                                     BrowserOpener opener);
common::Status start_companion_login(LoginRegistry& registry, const std::string& login_url, Emit emit,
                                     BrowserOpener opener, const LoginPlatform& platform);

// ---- the pieces, each testable on its own ----------------------------------------------------------------------

// "http://" or "https://" exactly, in lower case, and no control character anywhere.
common::Status check_login_url(std::string_view login_url);

// Lower-case hexadecimal, two characters per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Fills kStateBytes from `random` and answers them as 64 hex characters, or
// "failed to generate login state (0x" + eight upper-case hex digits + ")".
common::Result<std::string> make_login_state(const RandomSource& random);

// login_url unchanged, "&" when it has a "?" anywhere (else "?"), "port=" port, "&state=" state.
std::string build_sign_in_address(std::string_view login_url, std::uint16_t port, std::string_view state);

// %XX with two hex digits becomes that byte; everything else, "+" included, stays. Invalid UTF-8 in the result
// becomes U+FFFD.
std::string percent_decode(std::string_view bytes);

// The "code" and "state" of the request target's query, decoded; the last of a repeated key wins.
struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
};
CallbackQuery parse_request_line(std::string_view line);

// Reads the request line: the bytes up to and including the first line feed, or to the end of the stream. Fails
// when the line is longer than the limit, is not valid UTF-8, or is not complete within read_timeout.
common::Result<std::string> read_request_line(Connection& connection, Clock& clock, const ListenerLimits& limits);

struct LoginOutcome {
    std::string event;
    nlohmann::json payload;
};
LoginOutcome decide_outcome(const CallbackQuery& query, std::string_view expected_state);
LoginOutcome failure(std::string_view reason);

// Body of the listener thread: waits for one connection, answers it and emits one outcome unless cancelled. The
// outcome goes out as soon as the answer is written; draining the browser's side of the connection comes after.
void run_login_listener(std::unique_ptr<Listener> listener, std::string expected_state, CancelFlag cancel, Emit emit,
                        Clock& clock, const ListenerLimits& limits);

}  // namespace companion_login
