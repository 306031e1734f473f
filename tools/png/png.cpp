/*
 * Writes and reads PNG through zlib. encode lays out each row behind filter byte 0, deflates them
 * all and wraps the stream in IHDR, IDAT and IEND chunks after the signature. decode walks the
 * chunks, takes the IHDR fields and the joined IDAT data, inflates it to exactly (stride + 1) ×
 * height bytes, undoes each row's filter against the row above, then widens RGB to RGBA with alpha
 * 255.
 */
#include "png/png.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace png {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

// Big-endian, as PNG stores its integers.
void put_u32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The CRC covers the type and data but not the length, so those two are gathered in body first.
void put_chunk(std::string& out, const char* type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Predictor for filter 4: whichever of left a, up b or up-left c is closest to a + b − c, ties
// going to a, then b. For a 10, b 20, c 15: p is 15, distances 5, 5, 0, so c.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

}  // namespace

std::string encode(const Image& image) {
    std::string raw;
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // filter: none
        raw.append(reinterpret_cast<const char*>(image.rgba.data()) + y * stride, stride);
    }
    // compressBound gives the worst-case size; compress2 sets packed_size to the real length,
    // which trims the buffer.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    std::string out(kSignature);
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

common::Result<Image> decode(std::string_view bytes) {
    if (bytes.substr(0, 8) != kSignature) return common::error("not a PNG file");
    Image image;
    int channels = 0;
    std::string packed;
    // Each chunk takes 12 bytes besides its data: length, type and CRC; the CRC is stepped over
    // without being checked.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const auto length = get_u32(bytes, at);
        if (at + 12 + length > bytes.size()) return common::error("truncated PNG chunk");
        const auto type = bytes.substr(at + 4, 4);
        const auto data = bytes.substr(at + 8, length);
        if (type == "IHDR") {
            if (length != 13) return common::error("bad PNG header");
            image.width = static_cast<int>(get_u32(data, 0));
            image.height = static_cast<int>(get_u32(data, 4));
            const int depth = static_cast<unsigned char>(data[8]), colour = static_cast<unsigned char>(data[9]);
            // Byte 8 is the bit depth, byte 9 the colour type (2 RGB, 6 RGBA), byte 12 the
            // interlace method.
            if (depth != 8 || (colour != 2 && colour != 6) || data[12] != 0)
                return common::error("PNG must be 8-bit RGB or RGBA, not interlaced");
            channels = colour == 6 ? 4 : 3;
            // The 8192 limit bounds the buffers sized from width and height below.
            if (image.width <= 0 || image.height <= 0 || image.width > 8192 || image.height > 8192)
                return common::error("bad PNG size");
        } else if (type == "IDAT") {
            // IDAT chunks together form one zlib stream; other chunk types are skipped.
            packed += data;
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (channels == 0) return common::error("PNG without header");
    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    // Each row carries a leading filter byte; the inflated size must match exactly, so short or
    // overlong data is rejected.
    uLongf raw_size = static_cast<uLongf>((stride + 1) * image.height);
    std::string raw(raw_size, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        raw_size != raw.size()) {
        return common::error("corrupt PNG image data");
    }
    std::vector<std::uint8_t> pixels(stride * image.height);
    for (int y = 0; y < image.height; ++y) {
        const auto filter = static_cast<unsigned char>(raw[y * (stride + 1)]);
        const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data()) + y * (stride + 1) + 1;
        std::uint8_t* row = pixels.data() + y * stride;
        // Filters predict from bytes already decoded in this row and the row above, so rows are
        // undone top to bottom in pixels.
        const std::uint8_t* up = y > 0 ? row - stride : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // a, b and c are the same channel of the left, upper and upper-left pixel, 0 outside
            // the image.
            const int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
            const int b = up ? up[x] : 0;
            const int c = (up && x >= static_cast<std::size_t>(channels)) ? up[x - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                // Average filter rounds down: 7 and 8 give 7.
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = paeth(a, b, c); break;
                default: return common::error("bad PNG filter");
            }
            // The sum wraps modulo 256, which the filters rely on.
            row[x] = static_cast<std::uint8_t>(in[x] + predicted);
        }
    }
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(image.width) * image.height; ++p) {
        for (int ch = 0; ch < 3; ++ch) image.rgba[p * 4 + ch] = pixels[p * channels + ch];
        // An RGB source has no alpha, so each pixel becomes fully opaque.
        image.rgba[p * 4 + 3] = channels == 4 ? pixels[p * 4 + 3] : 255;
    }
    return image;
}

}  // namespace png
