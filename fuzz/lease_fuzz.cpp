// The website's "overlay://connection-state" and "overlay://lease-poll" payloads: any JSON value is a lease of at
// most 30 s, an end or invalid, and any poll is one of the known outcomes. A lease the website writes within the
// limit is read back to its duration, to the nanosecond below.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "lib/lease.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const shell::Json payload = shell::Json::parse(fuzz::as_text(data, size), nullptr, /*allow_exceptions=*/false);
    if (!payload.is_discarded()) {
        const lib::LeasePayload lease = lib::parse_lease_payload(payload);
        if (const auto* duration = std::get_if<std::chrono::nanoseconds>(&lease)) {
            FUZZ_REQUIRE(duration->count() > 0);
            FUZZ_REQUIRE(*duration <= std::chrono::seconds(30));
        }
        const std::string outcome = lib::classify_lease_outcome(payload);
        FUZZ_REQUIRE(outcome == "ok" || outcome == "http_401_403" || outcome == "http_5xx" ||
                     outcome == "http_other" || outcome == "network_error" || outcome == "not_fresh" ||
                     outcome == "unrecognized");
    }

    if (size >= sizeof(double)) {
        double ms;
        std::memcpy(&ms, data, sizeof ms);
        const lib::LeasePayload lease = lib::parse_lease_payload(shell::Json{{"valid", true}, {"leaseDurationMs", ms}});
        const auto* duration = std::get_if<std::chrono::nanoseconds>(&lease);
        if (std::isfinite(ms) && ms >= 0.000001 && ms <= 30000.0) {
            FUZZ_REQUIRE(duration);
            FUZZ_REQUIRE(duration->count() == static_cast<std::int64_t>(std::floor(ms * 1000000.0)));
        } else if (!(ms > 0.0 && ms <= 30000.0)) {
            FUZZ_REQUIRE(!duration);
        }
    }
    return 0;
}
