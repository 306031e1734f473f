#pragma once
// Answers the windows' requests for local pages from the embedded file table.
//
// A request path is percent-decoded, loses one trailing "/", and means "index.html" when empty. The file is
// looked up as "/" + path; when there is none, path + ".html", path + "/index.html" and finally "index.html" are
// tried in turn (each fall-back is logged on standard error with "[assets] "). Files are served decoded, with the
// content type of their extension.
//
// Any page can ask for paths that do not exist, as long and as often as it likes: a path in an "[assets] " line is
// cut to a short prefix with its length, and the lines are rate-limited (kAssetLinesPerSecond, then one line that
// counts the lines left out).
//
// Every HTML page carries the security policy: the configured policy, with a fresh random nonce for each style
// (and script) nonce placeholder of the page added to style-src (script-src), and script-src made of 'self' and the
// SHA-256 hashes of the scripts the shell injects into every page and of the page's own inline scripts. The web view
// cannot set headers on our scheme, so the policy goes into the page as
// <meta http-equiv="Content-Security-Policy" content="..."> at the start of <head>, ahead of any script or style.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_limiter.h"
#include "context/embedded_files.h"

namespace context {

inline constexpr int kAssetLinesPerSecond = 20;

inline constexpr std::string_view kStyleNoncePlaceholder = "__CSP_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__CSP_SCRIPT_NONCE__";

struct PageResponse {
    int status = 200;          // 200, 404 (not even index.html exists) or 500 (the stored file does not decode)
    std::string content_type;
    std::string body;
    std::string policy;        // the security policy of an HTML response, as placed in its <meta>; else empty
};

class PageServer {
public:
    // `log_limit` bounds the "[assets] " lines (kAssetLinesPerSecond per second when not given).
    PageServer(std::shared_ptr<const EmbeddedFiles> files, std::string policy,
               std::vector<std::string> injected_script_sources,
               std::shared_ptr<common::LogLimiter> log_limit = nullptr);

    // `url_path` is the path of the request URL ("/", "/map-overlay", "/assets/main-1a2b3c4d.js"); a query or
    // fragment is ignored. Never throws; every failure is an error response and one "[assets] " line.
    PageResponse serve(std::string_view url_path) const;

    // The policy of one page response: `style_nonces` and `script_nonces` are the nonces given to that response.
    std::string page_policy(std::string_view file_path, const std::vector<std::string>& style_nonces,
                            const std::vector<std::string>& script_nonces) const;

    // ".html" text/html, ".js" text/javascript, ...; "application/octet-stream" for anything else.
    static std::string_view content_type_for(std::string_view path);

private:
    std::shared_ptr<const EmbeddedFiles> files_;
    std::string policy_;
    std::vector<std::string> injected_hashes_;  // base64 SHA-256 of each injected script
    std::shared_ptr<common::LogLimiter> log_limit_;

    void log(const std::string& line) const;
};

}  // namespace context
