#pragma once
// The few URL questions the updater asks: is this text an absolute URL, what is its scheme, its path, and its
// normalised text. Backed by libcurl's URL parser, which also does the requests.
#include <string>
#include <string_view>

#include "common/result.h"

namespace update_manager {

struct ParsedUrl {
    std::string text;    // normalised: scheme and host in lower case
    std::string scheme;  // lower case
    std::string path;    // as written (percent-encoded), without query and fragment
};

// Errors: "URL parse failure: " followed by the parser's reason.
common::Result<ParsedUrl> parse_absolute_url(std::string_view text);

}  // namespace update_manager
