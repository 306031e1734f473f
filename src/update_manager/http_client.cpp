/*
 * Performs HTTPS GET requests through libcurl and hands the receiver the response head once, then
 * each body chunk, and either handler can stop the transfer with its own error text. A Transfer on
 * get's stack is shared through libcurl's user pointer with on_header, which collects the headers
 * of the latest response, and with on_body, which delivers the head before the first chunk.
 * MemoryHttpClient replays stored responses in the same head-then-chunks order and records every
 * request. The file also parses Content-Length values and maps status codes to reason phrases.
 */
#include "update_manager/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace update_manager {

namespace {

// Lower-cases byte by byte; header names are stored and looked up in this form.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Strips leading spaces and tabs, and trailing ones together with CR and LF, because each header
// line arrives with its line ending.
std::string trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// State of one transfer, reached by the callbacks through their user pointer. It lives on get's
// stack, so it is valid only during curl_easy_perform.
struct Transfer {
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    CURL* curl = nullptr;
    HttpHead head;
    // Ensures on_head runs at most once, whether it is triggered by body data or by the end of a
    // transfer without a body.
    bool head_delivered = false;
    std::optional<std::string> stop_reason;  // a handler's error text
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A status line is not stored. It starts a new response whose headers replace those collected
    // so far, so the head describes the final response after redirects.
    if (line.rfind("HTTP/", 0) == 0) {
        t->head.headers.clear();  // a new response (after a redirect or a 100 Continue)
        return line.size();
    }
    // Lines without a colon, such as the blank line that ends the headers, are ignored. Returning
    // the full length tells libcurl the line was consumed.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->head.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim_ows(line.substr(colon + 1)));
    return line.size();
}

// Reads the status from libcurl at delivery time, when the final response code is known. On a
// refusal it records the handler's text in stop_reason and returns false; after the first call it
// returns true without calling the handler again.
bool deliver_head(Transfer* t) {
    if (t->head_delivered) return true;
    t->head_delivered = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->head.status = int(status);
    if (auto st = (*t->on_head)(t->head); !st) {
        t->stop_reason = st.error();
        return false;
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Returning 0 when on_head refuses also ends the transfer before any chunk is passed on.
    if (!deliver_head(t)) return 0;
    if (auto st = (*t->on_chunk)(std::string_view(data, n)); !st) {
        t->stop_reason = st.error();
        return 0;  // makes libcurl end the transfer
    }
    return n;
}

// Runs curl_global_init once per process, however many clients are constructed, including when
// they are constructed from several threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Linear search that returns the first match; the argument must already be lower case, because
// stored names are.
std::optional<std::string> HttpHead::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return std::nullopt;
}

CurlHttpClient::CurlHttpClient(std::optional<std::string> ca_bundle_path) : ca_bundle_path_(std::move(ca_bundle_path)) {
    global_init();
}

common::Status CurlHttpClient::get(const HttpRequest& request, const HeadHandler& on_head,
                                   const ChunkHandler& on_chunk) {
    // The handle is freed on every return path, including the early error returns below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return common::error("error sending request: could not create an HTTP handle");
    Transfer t;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.curl = curl.get();
    // libcurl fills this with a detailed message, which is appended to the error text when it is
    // not empty.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Accept: " + request.accept).c_str());
    // The list must outlive curl_easy_perform; the guard frees it only when get returns.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // Limiting both the first request and any redirect to https means a redirect can never switch
    // to plain HTTP.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_bundle_path_) curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle_path_->c_str());
    // Keeps libcurl from using signals for its timeouts, which matters when several threads make
    // requests.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(request.limits.connect_timeout.count()));
    // Together with LOW_SPEED_TIME, this fails a transfer that stays below 1 byte per second for
    // stall_timeout seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(request.limits.stall_timeout.count()));
    std::optional<std::chrono::milliseconds> time_limit = request.limits.total_timeout;
    bool deadline_limits = false;  // the operation's deadline, not the request's own limit, ends the request
    if (request.limits.deadline) {
        // Rounding up means a remainder below one millisecond still counts as time left rather
        // than as zero.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*request.limits.deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return common::error(std::string(kDeadlineReached));
        // The shorter limit wins. For example, a 30000 ms total_timeout with 12000 ms left gives
        // 12000 ms and deadline_limits true; with no total_timeout the time left is used. Equal
        // values count as the deadline.
        deadline_limits = !time_limit || left <= *time_limit;
        time_limit = deadline_limits ? left : *time_limit;
    }
    if (time_limit) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(time_limit->count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    // A handler's refusal takes priority over libcurl's result code, which in that case only
    // reports the aborted write; the handler's text is returned unchanged.
    if (t.stop_reason) return common::error(*t.stop_reason);
    // A timeout becomes kDeadlineReached only when the deadline set the limit; a timeout from
    // total_timeout gets the generic transport message.
    if (rc == CURLE_OPERATION_TIMEDOUT && deadline_limits) return common::error(std::string(kDeadlineReached));
    if (rc != CURLE_OK) {
        std::string text = "error sending request for url (" + request.url + "): " + curl_easy_strerror(rc);
        if (error_buffer[0] != '\0') text += ": " + std::string(error_buffer);
        return common::error(text);
    }
    if (!deliver_head(&t)) return common::error(*t.stop_reason);  // an answer without a body
    return {};
}

// Replaces any response already stored for this URL.
void MemoryHttpClient::set(const std::string& url, Response response) { responses_[url] = std::move(response); }

common::Status MemoryHttpClient::get(const HttpRequest& request, const HeadHandler& on_head,
                                     const ChunkHandler& on_chunk) {
    // Every call is recorded, including calls that then fail, so tests can check which URLs were
    // requested and with which limits.
    requests_.push_back(request);
    auto it = responses_.find(request.url);
    // An unknown URL fails with a message in the same shape as a CurlHttpClient transport error.
    if (it == responses_.end())
        return common::error("error sending request for url (" + request.url + "): Could not connect to server");
    const Response& r = it->second;
    if (r.transport_error) return common::error(*r.transport_error);
    // Header names are lower-cased as on_header does, but values are passed on exactly as stored.
    HttpHead head{r.status, {}};
    for (const auto& [name, value] : r.headers) head.headers.emplace_back(lower(name), value);
    // A handler's error is returned as it is, and no further chunks are delivered.
    if (auto st = on_head(head); !st) return st;
    for (const auto& chunk : r.chunks)
        if (auto st = on_chunk(chunk); !st) return st;
    return {};
}

// Checks every byte for visible ASCII or tab, then accepts one optional leading '+' followed by
// digits only. For example, "+42" gives 42, while " 42", "", "+" and "18446744073709551616" (which
// is out of range for from_chars) all give nullopt.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return std::nullopt;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::string reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace update_manager
