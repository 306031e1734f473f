#pragma once
// Files the program keeps are written whole: to a temporary name in the same folder, flushed, then renamed over
// the old one, so a crash or a full disk never leaves half a file behind. Missing parent folders are created.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace common {

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace common
