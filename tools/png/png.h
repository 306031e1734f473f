#pragma once
// Just enough PNG for the build tools: 8-bit RGBA images written without filters, and 8-bit RGB or RGBA images
// read with every filter type (not interlaced).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace png {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel, not premultiplied
};

std::string encode(const Image& image);
common::Result<Image> decode(std::string_view bytes);

}  // namespace png
