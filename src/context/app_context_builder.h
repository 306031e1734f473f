#pragma once
// Builds the application context from the configuration generated into the program (config/app.json) and the
// embedded front-end files. The program calls build_app_context() once at start-up, on a thread with an 8 MiB stack;
// a failure ends the start.
#include <string_view>

#include "common/result.h"
#include "context/app_context.h"

namespace context {

// The configured context with the built-in files and the updater's public key, checked (check_app_context).
common::Result<AppContext> build_app_context();

// Checks what the configuration only holds as text: the development address must be an absolute URL, the version a
// semantic version, each update endpoint an https URL, the icon 32 x 32 RGBA pixels, the window labels unique.
// Errors: "development address `<text>` is not a URL: <cause>", "version `<text>` is not a semantic version",
// "update endpoint `<text>` is not an https URL: <cause>", "default window icon must be 4096 bytes of RGBA",
// "window `<label>` is declared twice".
common::Status check_app_context(const AppContext& context);

// A minimal absolute-URL check: a scheme ("http", "ws+x", ...) then ":"; for the schemes with hosts (http, https,
// ws, wss, ftp) "//" and a non-empty host with an optional numeric port; no white space or control characters.
// Errors name the fault ("no scheme", "no host", "bad port", "white space or control character").
common::Status check_absolute_url(std::string_view text);

// The updater's minisign public key (base64), a build setting; empty means that updates are off. It lives in a
// translation unit of its own (updater_key.cpp) so that a test can link a different one.
std::string_view updater_public_key();

namespace detail {
// Generated from config/app.json: the configured values, without files, key or checks.
AppContext configured_context();
}  // namespace detail

}  // namespace context
