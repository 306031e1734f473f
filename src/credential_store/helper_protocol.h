#pragma once
// What the program and its credential helper say to each other. The program starts the helper for one call, writes
// one request on the helper's standard input and reads one answer from its standard output; the secret travels only
// there, never in arguments, the environment or a log. Closing its side for writing asks the helper to give up.
//
// Each message is one frame: the payload's length in 4 bytes, most significant first, then the payload. A payload is
// one kind letter and its fields; a text field is its length in 4 bytes and its bytes, a code is 4 bytes. Nothing
// may follow the last field.
//   requests   'W' target blob      store the blob under the target, replacing what is there
//              'R' target           read what is stored under the target
//              'D' target           remove it (nothing there is not a failure)
//   answers    'K'                  done (stored or removed)
//              'N'                  nothing is stored under the target
//              'B' blob             what is stored under the target
//              'F' code cause       failed: the store's error code and description
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "credential_store/credential_store.h"

namespace credential_store {

// No frame is longer, in either direction; a stored blob that would not fit is answered as a failure.
inline constexpr std::size_t kMaxPayloadBytes = 1 << 20;

struct HelperRequest {
    enum class Operation : char { Write = 'W', Read = 'R', Remove = 'D' };
    Operation operation = Operation::Read;
    std::string target;
    std::string blob;  // Write only
};

struct HelperAnswer {
    enum class Kind : char { Done = 'K', NothingStored = 'N', Blob = 'B', Failed = 'F' };
    Kind kind = Kind::Done;
    std::string blob;     // Blob only
    StoreFailure failure;  // Failed only
};

// One whole frame, ready to write.
std::string encode_frame(const HelperRequest& request);
std::string encode_frame(const HelperAnswer& answer);

// A payload read back; nothing when it is not exactly one well-formed message of its direction.
std::optional<HelperRequest> decode_request(std::string_view payload);
std::optional<HelperAnswer> decode_answer(std::string_view payload);

// Collects the bytes of a stream as they come and cuts them into payloads.
class FrameReader {
public:
    void feed(std::string_view bytes);
    // The next whole payload, if one has arrived. Once a frame announces more than kMaxPayloadBytes the stream
    // cannot be read further: nothing more comes out, and broken() is true.
    std::optional<std::string> next();
    bool broken() const { return broken_; }
    // Bytes held that do not make a whole frame yet.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

}  // namespace credential_store
