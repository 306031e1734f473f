#pragma once
// HTTPS GET as the updater needs it: the status and headers first, then the body chunk by chunk as it arrives.
// CurlHttpClient is the real one; tests use MemoryHttpClient or a loopback server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace update_manager {

struct RequestLimits {
    std::chrono::seconds connect_timeout{30};
    // A transfer slower than one byte per second for this long is abandoned, so a stalled server never hangs us.
    std::chrono::seconds stall_timeout{60};
    std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit on the whole request
    // The end of the operation that the request belongs to (a server that trickles a few bytes a second never
    // stalls): the request is cut off then, and one asked for after it fails at once.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The error text of a request that the deadline of its operation cut off (or that came after it).
inline constexpr std::string_view kDeadlineReached = "the operation's time limit ran out";

struct HttpRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    RequestLimits limits;
};

struct HttpHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed

    std::optional<std::string> header(std::string_view lower_name) const;
};

// Answers of the receiver: go on, or stop the transfer with this error text.
using HeadHandler = std::function<common::Status(const HttpHead&)>;
using ChunkHandler = std::function<common::Status(std::string_view chunk)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Transport failures answer the client's description; a handler's error text is answered unchanged.
    virtual common::Status get(const HttpRequest& request, const HeadHandler& on_head,
                               const ChunkHandler& on_chunk) = 0;
};

// libcurl over HTTPS only: every request and every redirect must use https; certificates and host names are
// checked against the system's trust store, or against `ca_bundle_path` when it is set.
class CurlHttpClient : public HttpClient {
public:
    explicit CurlHttpClient(std::optional<std::string> ca_bundle_path = std::nullopt);
    common::Status get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) override;

private:
    std::optional<std::string> ca_bundle_path_;
};

// In-memory twin: answers by exact URL with a status, headers and a body split into the given chunks.
class MemoryHttpClient : public HttpClient {
public:
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> chunks;
        std::optional<std::string> transport_error;  // fails the request with this text instead
    };
    void set(const std::string& url, Response response);
    const std::vector<HttpRequest>& requests() const { return requests_; }
    common::Status get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) override;

private:
    std::map<std::string, Response> responses_;
    std::vector<HttpRequest> requests_;
};

// The announced length: present, visible ASCII, an unsigned decimal that fits 64 bits, optional leading "+".
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& value);

// "Not Found" for 404; "<unknown status code>" for codes without a standard phrase.
std::string reason_phrase(int status);

}  // namespace update_manager
