/*
 * Turns helper requests and answers into length-prefixed frames and back, and cuts an incoming
 * byte stream into frame payloads. Each encoder writes the kind letter and then the fields through
 * put_text or put_u32, and framed adds the outer length. Each decoder reads the same fields in the
 * same order through Fields, and refuses a payload with an unknown letter, a short field or bytes
 * left over. FrameReader sits between the stream and the decoders: feed appends whatever arrives,
 * and next returns one payload at a time once its whole frame is held.
 */
#include "credential_store/helper_protocol.h"

namespace credential_store {

namespace {

// Writes the value in 4 bytes, most significant first: 0x01020304 becomes 01 02 03 04.
void put_u32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// A text field is its byte count as put_u32 writes it, followed by the bytes, so "ab" becomes 00
// 00 00 02 'a' 'b'.
void put_text(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// For a Read of target "ab", the 7-byte payload 'R' 00 00 00 02 'a' 'b' becomes an 11-byte frame
// that starts with 00 00 00 07.
std::string framed(const std::string& payload) {
    std::string frame;
    frame.reserve(4 + payload.size());
    put_u32(frame, static_cast<std::uint32_t>(payload.size()));
    return frame + payload;
}

// Reads the fields of a payload in order; any shortfall makes every later read fail.
class Fields {
public:
    explicit Fields(std::string_view payload) : rest_(payload) {}

    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        // Rebuilds the value most significant byte first, the inverse of put_u32; casting to
        // unsigned char keeps bytes of 0x80 and above from sign-extending.
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[i]);
        rest_.remove_prefix(4);
        return value;
    }

    std::optional<std::string> text() {
        const auto length = u32();
        if (!length || *length > rest_.size()) return std::nullopt;
        std::string value(rest_.substr(0, *length));
        rest_.remove_prefix(*length);
        return value;
    }

    bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace

std::string encode_frame(const HelperRequest& request) {
    // The enum values are the kind letters themselves, so the cast writes 'W', 'R' or 'D' as the
    // first payload byte; only a Write carries a blob.
    std::string payload(1, static_cast<char>(request.operation));
    put_text(payload, request.target);
    if (request.operation == HelperRequest::Operation::Write) put_text(payload, request.blob);
    return framed(payload);
}

std::string encode_frame(const HelperAnswer& answer) {
    std::string payload(1, static_cast<char>(answer.kind));
    if (answer.kind == HelperAnswer::Kind::Blob) put_text(payload, answer.blob);
    if (answer.kind == HelperAnswer::Kind::Failed) {
        put_u32(payload, answer.failure.code);
        put_text(payload, answer.failure.cause);
    }
    return framed(payload);
}

std::optional<HelperRequest> decode_request(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    HelperRequest request;
    // Every request kind starts with the target, so the target is read before the letter is
    // checked; an unknown letter is still refused in the switch.
    Fields fields(payload.substr(1));
    auto target = fields.text();
    if (!target) return std::nullopt;
    request.target = std::move(*target);
    switch (payload[0]) {
        case 'W': {
            request.operation = HelperRequest::Operation::Write;
            auto blob = fields.text();
            if (!blob) return std::nullopt;
            request.blob = std::move(*blob);
            break;
        }
        case 'R': request.operation = HelperRequest::Operation::Read; break;
        case 'D': request.operation = HelperRequest::Operation::Remove; break;
        default: return std::nullopt;
    }
    // Bytes left after the expected fields make the whole message invalid, as when a Read also
    // carries a blob.
    if (!fields.at_end()) return std::nullopt;
    return request;
}

std::optional<HelperAnswer> decode_answer(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    HelperAnswer answer;
    Fields fields(payload.substr(1));
    switch (payload[0]) {
        case 'K': answer.kind = HelperAnswer::Kind::Done; break;
        case 'N': answer.kind = HelperAnswer::Kind::NothingStored; break;
        case 'B': {
            answer.kind = HelperAnswer::Kind::Blob;
            auto blob = fields.text();
            if (!blob) return std::nullopt;
            answer.blob = std::move(*blob);
            break;
        }
        case 'F': {
            answer.kind = HelperAnswer::Kind::Failed;
            const auto code = fields.u32();
            if (!code) return std::nullopt;
            auto cause = fields.text();
            if (!cause) return std::nullopt;
            answer.failure = StoreFailure{*code, std::move(*cause)};
            break;
        }
        default: return std::nullopt;
    }
    if (!fields.at_end()) return std::nullopt;
    return answer;
}

void FrameReader::feed(std::string_view bytes) {
    // Once a frame has been refused for its length, incoming bytes are dropped and the reader
    // stays empty.
    if (broken_) return;
    // When next has consumed everything, the buffer is reset before the new bytes are appended; a
    // partly read buffer keeps its consumed prefix until it drains.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::string> FrameReader::next() {
    if (broken_ || pending() < 4) return std::nullopt;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
    // An oversized length is not waited for: the reader drops all it holds and refuses everything
    // after, because no later frame boundary can be found.
    if (length > kMaxPayloadBytes) {
        broken_ = true;
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    // pending() is at least 4 here, so the subtraction cannot wrap. With 10 bytes pending and a
    // length of 7, 6 < 7, and the reader waits for an eleventh byte.
    if (pending() - 4 < length) return std::nullopt;
    std::string payload = buffer_.substr(start_ + 4, length);
    // Advancing start_ instead of erasing lets several frames from one feed come out through
    // repeated next calls without moving any bytes.
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return payload;
}

}  // namespace credential_store
