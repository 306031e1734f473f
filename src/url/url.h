#pragma once
// Absolute URLs as browsers parse them (the WHATWG URL standard), for what the program needs: special schemes
// (http, https, ws, wss, ftp, file) and others, user info, hosts (domains through IDNA, IPv4, IPv6, opaque hosts),
// ports, paths with dot segments, query and fragment, with the standard's percent-encoding. Parsing is always
// without a base URL, so a relative text fails.
//
// Failures carry one of the parser's messages below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace url {

inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidInternationalDomainName = "invalid international domain name";
inline constexpr const char* kInvalidPort = "invalid port number";
inline constexpr const char* kInvalidIpv4Address = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6Address = "invalid IPv6 address";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kRelativeUrlWithoutBase = "relative URL without a base";
inline constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

inline constexpr std::size_t kMaxLength = 0xFFFFFFFFu;

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
    std::string scheme;                 // lower case, without ":"
    std::string username;               // percent-encoded
    std::string password;               // percent-encoded
    std::optional<std::string> host;    // serialised: lower-case ASCII domain, dotted IPv4, "[...]" IPv6; none: no host
    HostKind host_kind = HostKind::Empty;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool has_opaque_path = false;       // "mailto:x": the path is one opaque text
    std::vector<std::string> path;      // segments, percent-encoded (one item holding the opaque path if opaque)
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;
    std::string pathname() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; none (an opaque origin) for every other scheme.
    std::optional<std::string> origin() const;
};

// Parses `input` as an absolute URL. Leading and trailing C0 controls and spaces are dropped, tabs and line
// breaks anywhere are ignored, as browsers do. Input longer than `max_length` bytes is refused with kTooLong.
common::Result<Url> parse(std::string_view input, std::size_t max_length = kMaxLength);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url
