#pragma once
// Strict Base64 (RFC 4648 standard alphabet, "=" padding required). Signature and key texts come from the network
// and from the build; anything that is not exactly canonical Base64 is refused with a message that says where.
#include <string>
#include <string_view>

#include "common/result.h"

namespace update_manager {

// Errors: "Invalid symbol <byte>, offset <i>.", "Invalid last symbol <byte>, offset <i>.", "Invalid padding",
// "Invalid input length: <n>" (n = number of symbols before the padding).
common::Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace update_manager
