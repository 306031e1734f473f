// The stream between the program and its credential helper, cut into messages as it arrives in pieces of any size.
// Whatever arrives, the reader hands out payloads that are exactly the frames sent, in order; a payload that reads
// as a request or an answer is written back to the very same frame, so nothing read is lost or changed.
#include <string>

#include "credential_store/helper_protocol.h"
#include "fuzz_support.h"

namespace cs = credential_store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;  // how the stream arrives
    const std::string_view stream = fuzz::as_text(data + 1, size - 1);

    cs::FrameReader reader;
    std::string consumed;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.substr(at, piece));
        while (auto payload = reader.next()) {
            FUZZ_REQUIRE(payload->size() <= cs::kMaxPayloadBytes);
            const std::size_t length = payload->size();
            std::string frame;
            for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(length >> shift));
            frame += *payload;
            consumed += frame;
            if (auto answer = cs::decode_answer(*payload)) FUZZ_REQUIRE(cs::encode_frame(*answer) == frame);
            if (auto request = cs::decode_request(*payload)) FUZZ_REQUIRE(cs::encode_frame(*request) == frame);
        }
    }
    FUZZ_REQUIRE(stream.substr(0, consumed.size()) == consumed);
    if (!reader.broken()) FUZZ_REQUIRE(consumed.size() + reader.pending() == stream.size());
    return 0;
}
