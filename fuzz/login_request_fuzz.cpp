// The sign-in listener's reading of the browser's request: any bytes, arriving in any chunks, give a request line
// within the limit or a refusal; the query's code and state are taken out of any line, and the outcome the pages
// get is always valid JSON text. A code sent fully percent-encoded comes back byte for byte.
#include <algorithm>
#include <cstdio>

#include "companion_login/companion_login.h"
#include "fuzz_support.h"

namespace {

using companion_login::Duration;
using companion_login::TimePoint;

// Time moves only when the listener reads, so a slow peer is a matter of the input, not of the machine.
class StepClock final : public companion_login::Clock {
public:
    TimePoint now() override { return now_; }
    void sleep_for(Duration d) override { now_ += d; }

private:
    TimePoint now_{};
};

// Serves the input in chunks of a size the input chooses; reading costs a millisecond of the step clock.
class ScriptedConnection final : public companion_login::Connection {
public:
    ScriptedConnection(std::string_view bytes, std::size_t chunk, StepClock& clock)
        : bytes_(bytes), chunk_(chunk), clock_(clock) {}
    common::Result<std::string> read_some(std::size_t max_bytes, Duration timeout) override {
        clock_.sleep_for(std::chrono::milliseconds(1));
        const std::size_t n = std::min({chunk_, max_bytes, bytes_.size()});
        std::string out(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return out;
    }
    common::Status write_all(std::string_view) override { return {}; }
    void finish(Duration, std::size_t) override {}

private:
    std::string_view bytes_;
    std::size_t chunk_;
    StepClock& clock_;
};

void require_emittable(const companion_login::LoginOutcome& outcome) {
    try {
        (void)outcome.payload.dump();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outcome payload cannot be written: %s\n", e.what());
        FUZZ_REQUIRE(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view stream = fuzz::as_text(data + 1, size - 1);

    // As the listener reads it.
    companion_login::ListenerLimits limits;
    limits.max_line_bytes = 512;  // small, so the fuzzer reaches the limit
    StepClock clock;
    ScriptedConnection connection(stream, chunk, clock);
    auto line = companion_login::read_request_line(connection, clock, limits);
    if (line) {
        FUZZ_REQUIRE(line->size() <= limits.max_line_bytes);
        FUZZ_REQUIRE(line->find('\n') == std::string::npos || line->find('\n') == line->size() - 1);
        const auto query = companion_login::parse_request_line(*line);
        require_emittable(companion_login::decide_outcome(query, "expected-state"));
        if (query.state) require_emittable(companion_login::decide_outcome(query, *query.state));
    } else {
        FUZZ_REQUIRE(!line.error().empty());
    }

    // Any line at all, whatever reached it.
    const auto query = companion_login::parse_request_line(stream);
    if (query.code && query.state) {
        const auto outcome = companion_login::decide_outcome(query, *query.state);
        FUZZ_REQUIRE(outcome.event == companion_login::kCodeEvent);
        require_emittable(outcome);
    }
    (void)companion_login::check_login_url(stream);

    // A code the website sends percent-encoded is read back unchanged (when it is UTF-8 text, as codes are).
    std::string encoded_code;
    for (unsigned char c : stream) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded_code += hex;
    }
    const auto sent = companion_login::parse_request_line("GET /callback?code=" + encoded_code + "&state=ab HTTP/1.1\r\n");
    FUZZ_REQUIRE(sent.code && sent.state && *sent.state == "ab");
    if (companion_login::percent_decode(stream) == stream) FUZZ_REQUIRE(*sent.code == stream);
    return 0;
}
