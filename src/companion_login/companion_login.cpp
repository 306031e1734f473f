/*
 * Runs one browser sign-in: start_companion_login checks the address, opens a local listener for
 * its port, makes a random state, cancels any earlier sign-in through the registry and hands
 * listener and state to a detached thread before opening the browser. That thread waits for one
 * connection, reads only its request line, answers, and emits either the code or a failure reason,
 * unless a later sign-in has set its cancel flag.
 */
#include "companion_login/companion_login.h"

#include <array>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "common/utf8.h"

namespace companion_login {

namespace {

// The pieces of valid UTF-8 text between runs of white space.
std::vector<std::string_view> split_at_spaces(std::string_view s) {
    // A bad UTF-8 sequence counts as part of a piece, never as a separator; for "GET  /a\tHTTP"
    // the pieces are GET, /a and HTTP.
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    bool in_piece = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const auto c = common::decode_utf8_at(s, i, common::Utf8Errors::SkipBadSequence);
        const bool space = c && common::is_unicode_white_space(*c);
        if (space && in_piece) {
            pieces.push_back(s.substr(piece_start, start - piece_start));
            in_piece = false;
        } else if (!space && !in_piece) {
            piece_start = start;
            in_piece = true;
        }
    }
    if (in_piece) pieces.push_back(s.substr(piece_start));
    return pieces;
}

// Answers -1 for anything but a hex digit, which percent_decode takes as no escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares without stopping at the first difference, so that the time taken tells nothing about the state.
bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void emit_unless_cancelled(const Emit& emit, const CancelFlag& cancel, const LoginOutcome& outcome) {
    // A listener replaced by a later sign-in stays silent, so the page hears only the current
    // attempt.
    if (cancel->load()) return;
    try {
        // Catching everything keeps an exception from leaving the listener's detached thread,
        // where it would end the process through std::terminate.
        emit(outcome.event, outcome.payload);
    } catch (...) {
        // A failed emit is dropped: nobody is left to tell.
    }
}

}  // namespace

// ---- registry ----------------------------------------------------------------------------------------------------

void LoginRegistry::replace_current(CancelFlag next) {
    std::lock_guard lock(mutex_);
    // Setting the old flag tells its listener thread to stop polling and to emit nothing; that
    // thread itself is not waited for.
    if (current_cancel_) current_cancel_->store(true);
    current_cancel_ = std::move(next);
}

// ---- pieces ------------------------------------------------------------------------------------------------------

common::Status check_login_url(std::string_view login_url) {
    if (!login_url.starts_with("http://") && !login_url.starts_with("https://")) return common::error(kUrlNotHttp);
    // The address is handed to another program; line breaks and other control characters have no place in it.
    for (std::size_t i = 0; i < login_url.size(); ++i) {
        const auto c = static_cast<unsigned char>(login_url[i]);
        const bool c0_or_delete = c < 0x20 || c == 0x7F;
        // C1 controls U+0080 to U+009F are C2 80 to C2 9F in UTF-8, so a C2 followed by such a
        // byte is refused like a C0 control.
        const bool c1 = c == 0xC2 && i + 1 < login_url.size() &&
                        static_cast<unsigned char>(login_url[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(login_url[i + 1]) <= 0x9F;
        if (c0_or_delete || c1) return common::error(kUrlHasControlCharacters);
    }
    return {};
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    // Two lowercase digits per byte, high nibble first: 0xA7 becomes "a7".
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

common::Result<std::string> make_login_state(const RandomSource& random) {
    std::array<std::uint8_t, kStateBytes> bytes{};
    // The source fills the buffer and answers 0 on success; another status is quoted as 8 hex
    // digits, so 5 becomes "00000005".
    if (const std::uint32_t status = random(bytes); status != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", status);
        return common::error(std::string("failed to generate login state (0x") + code + ")");
    }
    std::string state = to_hex(bytes);
    // Clears the raw bytes once their hex copy exists, so the local buffer no longer holds them.
    bytes.fill(0);
    return state;
}

std::string build_sign_in_address(std::string_view login_url, std::uint16_t port, std::string_view state) {
    std::string address(login_url);
    address += login_url.find('?') != std::string_view::npos ? "&" : "?";
    address += "port=" + std::to_string(port) + "&state=";
    address += state;
    return address;
}

std::string percent_decode(std::string_view bytes) {
    std::string raw;
    raw.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // i + 2 < size makes sure both hex digits exist; "%4" at the end and "%zz" stay as
        // written.
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            const int high = hex_value(bytes[i + 1]);
            const int low = hex_value(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                // Example: "%C3%A9" gives the bytes C3 A9, é; "%FF" gives a lone byte that the
                // conversion below replaces.
                raw += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        raw += bytes[i];
        ++i;
    }
    // Each bad sequence becomes one U+FFFD, as text decoders usually do.
    return common::to_valid_utf8(raw, common::Utf8Errors::SkipBadSequence);
}

CallbackQuery parse_request_line(std::string_view line) {
    CallbackQuery query;
    const auto pieces = split_at_spaces(line);
    // Fewer than two pieces means no target; every field then stays unset, which decide_outcome
    // treats as malformed.
    if (pieces.size() < 2) return query;
    const std::string_view target = pieces[1];
    const auto question = target.find('?');
    if (question == std::string_view::npos) return query;
    std::string_view rest = target.substr(question + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        // A key without "=" gets an empty value, so "?code&state=x" sets code to an empty text; a
        // key given twice keeps its last value.
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (key == "code") query.code = percent_decode(value);
        if (key == "state") query.state = percent_decode(value);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return query;
}

common::Result<std::string> read_request_line(Connection& connection, Clock& clock, const ListenerLimits& limits) {
    // One deadline covers every read, so a client sending a byte at a time cannot stretch the read
    // past read_timeout.
    const TimePoint give_up = clock.now() + limits.read_timeout;
    std::string line;
    while (true) {
        const Duration remaining = give_up - clock.now();
        if (remaining <= Duration::zero()) return common::error("request line timed out");
        auto chunk = connection.read_some(kReadBufferBytes, remaining);
        if (!chunk) return common::error(chunk.error());
        if (chunk->empty()) break;  // end of stream: the line is what came
        const std::size_t searched = line.size();
        line += *chunk;
        if (const auto lf = line.find('\n', searched); lf != std::string::npos) {
            // The limit counts the LF itself: with max_line_bytes 100, a line whose LF sits at
            // index 100 is 101 bytes and refused.
            if (lf + 1 > limits.max_line_bytes) return common::error("request line too long");
            line.resize(lf + 1);  // headers and body stay unread
            break;
        }
        // Without an LF, reaching the limit already rules out a line that fits.
        if (line.size() >= limits.max_line_bytes) return common::error("request line too long");
    }
    if (!common::is_valid_utf8(line)) return common::error("request line is not UTF-8");
    return line;
}

LoginOutcome failure(std::string_view reason) {
    return {kFailedEvent, nlohmann::json{{"reason", reason}}};
}

LoginOutcome decide_outcome(const CallbackQuery& query, std::string_view expected_state) {
    // Missing pieces are checked before the state, so a request without a state never reaches the
    // comparison.
    if (!query.code || !query.state) return failure("malformed_request");
    if (!same_bytes(*query.state, expected_state)) return failure("state_mismatch");
    return {kCodeEvent, nlohmann::json{{"code", *query.code}}};
}

// ---- the listener ----------------------------------------------------------------------------------------------------

void run_login_listener(std::unique_ptr<Listener> listener, std::string expected_state, CancelFlag cancel, Emit emit,
                        Clock& clock, const ListenerLimits& limits) {
    const TimePoint deadline = clock.now() + limits.deadline;
    std::unique_ptr<Connection> connection;
    while (!connection) {
        // Checked before the deadline, so a cancelled listener ends without a timeout event.
        if (cancel->load()) return;
        if (clock.now() >= deadline) return emit_unless_cancelled(emit, cancel, failure("timeout"));
        Accepted accepted = listener->accept();
        switch (accepted.status) {
            case AcceptStatus::WouldBlock:
                // WouldBlock means no caller yet; the poll interval paces the loop so that cancel
                // and deadline are seen between tries.
                clock.sleep_for(limits.poll_interval);
                break;
            case AcceptStatus::Failed:
                return emit_unless_cancelled(emit, cancel, failure("accept_error"));
            case AcceptStatus::Accepted:
                connection = std::move(accepted.connection);
                break;
        }
    }
    // Only this one connection is served: the port closes now, and later callers are refused.
    listener.reset();

    auto line = read_request_line(*connection, clock, limits);
    if (!line) {
        connection.reset();  // no answer
        return emit_unless_cancelled(emit, cancel, failure("read_error"));
    }
    // The answer is written whatever the query held, so the browser shows the same page on success
    // and on failure.
    const CallbackQuery query = parse_request_line(*line);
    (void)connection->write_all(kCallbackAnswer);  // the browser may be gone already; the outcome stands
    // The page hears the outcome now; the drain only spares the browser a reset and may take its full time.
    emit_unless_cancelled(emit, cancel, decide_outcome(query, expected_state));
    connection->finish(limits.drain_for, limits.drain_bytes);
}

// ---- the command ----------------------------------------------------------------------------------------------------

common::Status start_companion_login(LoginRegistry& registry, const std::string& login_url, Emit emit,
                                     BrowserOpener opener) {
    // Built once on the first call and shared by every later sign-in through this overload.
    static const LoginPlatform platform;
    return start_companion_login(registry, login_url, std::move(emit), std::move(opener), platform);
}

common::Status start_companion_login(LoginRegistry& registry, const std::string& login_url, Emit emit,
                                     BrowserOpener opener, const LoginPlatform& platform) {
    // Order matters: the port exists only once the listener is open, and the address needs both
    // port and state.
    if (auto checked = check_login_url(login_url); !checked) return checked;
    auto listener = platform.open_listener();
    if (!listener) return common::error(listener.error());
    const std::uint16_t port = (*listener)->port();
    auto state = make_login_state(platform.random);
    if (!state) return common::error(state.error());

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The earlier sign-in is cancelled before this one's thread starts, so the earlier listener
    // emits nothing from here on.
    registry.replace_current(cancel);
    const std::string address = build_sign_in_address(login_url, port, *state);

    try {
        // The thread owns the listener and the state; the cancel flag is shared with the registry.
        std::thread([listener = std::move(listener.value()), state = std::move(state.value()), cancel,
                     emit = std::move(emit), clock = platform.clock, limits = platform.limits]() mutable {
            run_login_listener(std::move(listener), std::move(state), std::move(cancel), std::move(emit), *clock,
                               limits);
        }).detach();
    } catch (const std::system_error& e) {
        // Without a listener the browser would come back to a closed port; say so now instead.
        return common::error(std::string(kListenerThreadFailedPrefix) + e.what());
    }

    if (auto opened = opener(address); !opened) return common::error(kBrowserFailedPrefix + opened.error());
    return {};
}

}  // namespace companion_login
