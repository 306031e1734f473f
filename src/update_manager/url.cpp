/*
 * Checks that text is an absolute URL and normalises it with libcurl's URL handle. Bytes outside
 * printable ASCII are refused up front. The text is then parsed with unknown schemes allowed. The
 * scheme and host are lower-cased and written back into the handle, and the path and full URL are
 * read out afterwards so the returned text reflects those writes.
 */
#include "update_manager/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

namespace update_manager {

namespace {

// Lets std::unique_ptr release the CURLU handle on every return path.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the returned string; it is copied into a std::string and freed with curl_free.
// Failures carry libcurl's own reason text.
common::Result<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    const CURLUcode rc = curl_url_get(url, which, &out, flags);
    if (rc != CURLUE_OK) return common::error(std::string("URL parse failure: ") + curl_url_strerror(rc));
    std::string text(out);
    curl_free(out);
    return text;
}

}  // namespace

common::Result<ParsedUrl> parse_absolute_url(std::string_view text) {
    // Refuse what libcurl would quietly pass through or rewrite: control characters, spaces and non-ASCII bytes
    // must arrive percent-encoded.
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return common::error("URL parse failure: invalid character in URL");
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return common::error("URL parse failure: out of memory");
    const std::string owned(text);
    // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch still parse; the https rule is
    // enforced by the updater, not here.
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return common::error(std::string("URL parse failure: ") + curl_url_strerror(rc));
    ParsedUrl parsed;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return common::error(scheme.error());
    parsed.scheme = *scheme;
    std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // A URL without a host skips this step; the return code of the write-back is not checked.
    if (auto host = part(url.get(), CURLUPART_HOST); host) {
        std::string lower = *host;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        curl_url_set(url.get(), CURLUPART_HOST, lower.c_str(), 0);
    }
    curl_url_set(url.get(), CURLUPART_SCHEME, parsed.scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
    auto path = part(url.get(), CURLUPART_PATH);
    // A path that cannot be read becomes an empty string rather than an error.
    parsed.path = path ? *path : std::string();
    // Read after the scheme and host were rewritten, so the text carries their lower-case forms.
    auto full = part(url.get(), CURLUPART_URL);
    if (!full) return common::error(full.error());
    parsed.text = *full;
    return parsed;
}

}  // namespace update_manager
