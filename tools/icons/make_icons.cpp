// make_icons: draws the application icon (a light microphone on a dark rounded square) and writes the icon files
// that the configuration names, into the folder given:
//   32x32.png, 128x128.png, 128x128@2x.png, icon.ico (16, 24, 32, 48, 64, 256 px), icon.icns (16 to 256 px).
// The drawing is plain arithmetic, so the files are the same on every run. Run by hand when the icon changes:
//   make_icons icons/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "png/png.h"

namespace {

// Channel values in 0..1, turned into bytes only when a pixel is stored.
struct Colour {
    double r, g, b;
};

// Signed distance to a rounded rectangle (negative inside), in icon units (0..1).
double rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double radius) {
    // Folds the point into one quadrant: outside the rectangle shrunk by the radius it is the
    // Euclidean distance to that inner box, inside it is the larger per-axis gap, and subtracting
    // the radius rounds the corners. For the background (centre 0.5, hx 0.24, radius 0.22) the
    // point 0.5, 0.02 gives dy 0.24, so 0.24 − 0.22 = 0.02, just outside.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    const double dx = std::max(std::abs(x - cx) - hx, 0.0), dy = std::max(std::abs(y - cy) - hy, 0.0);
    const double outside = std::hypot(dx, dy);
    const double inside = std::min(std::max(std::abs(x - cx) - hx, std::abs(y - cy) - hy), 0.0);
    return outside + inside - radius;
}

// The 0.04 margin on each side leaves the outer border and corners transparent.
bool in_background(double x, double y) { return rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.22) <= 0; }

bool in_microphone(double x, double y) {
    if (rounded_rect(x, y, 0.39, 0.17, 0.61, 0.58, 0.11) <= 0) return true;  // capsule
    const double r = std::hypot(x - 0.5, y - 0.44);                              // holder: lower half ring
    // Keeps points at 0.215 to 0.275 from 0.5, 0.44, a band 0.06 wide; y >= 0.44 keeps only the
    // lower half.
    if (y >= 0.44 && r >= 0.215 && r <= 0.275) return true;
    if (rounded_rect(x, y, 0.47, 0.70, 0.53, 0.80, 0.0) <= 0) return true;      // stem
    return rounded_rect(x, y, 0.35, 0.78, 0.65, 0.83, 0.025) <= 0;               // foot
}

png::Image draw(int size) {
    constexpr int kSamples = 4;  // per axis, for smooth edges
    const Colour top{0.09, 0.30, 0.38}, bottom{0.05, 0.17, 0.24}, mark{0.95, 0.96, 0.97};
    // Untouched bytes stay 0, so a pixel with no covered sample ends fully transparent black.
    png::Image image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at the centres of a 4×4 grid inside the pixel, in icon units:
                    // for size 32, pixel 0 sample 0 lies at 0.125/32 ≈ 0.0039.
                    const double x = (px + (sx + 0.5) / kSamples) / size, y = (py + (sy + 0.5) / kSamples) / size;
                    if (!in_background(x, y)) continue;
                    // Vertical gradient from the top colour at y 0 to the bottom colour at y 1;
                    // samples outside the background add neither colour nor weight.
                    Colour c{top.r + (bottom.r - top.r) * y, top.g + (bottom.g - top.g) * y,
                             top.b + (bottom.b - top.b) * y};
                    if (in_microphone(x, y)) c = mark;
                    r += c.r, g += c.g, b += c.b, a += 1;
                }
            }
            auto* p = &image.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            // Colour is averaged over covered samples only, so edge pixels keep full colour and
            // coverage goes into alpha: 8 of 16 samples gives lround(0.5 × 255) = 128.
            if (a > 0) {
                p[0] = static_cast<std::uint8_t>(std::lround(r / a * 255));
                p[1] = static_cast<std::uint8_t>(std::lround(g / a * 255));
                p[2] = static_cast<std::uint8_t>(std::lround(b / a * 255));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(a / (kSamples * kSamples) * 255));
        }
    }
    return image;
}

// Writes the low `bytes` bytes of v, lowest first.
void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
}

// Writes v as four bytes, highest first.
void put_be32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

// An ICO file whose images are PNG streams.
std::string ico(const std::vector<int>& sizes) {
    std::vector<std::string> images;
    for (int s : sizes) images.push_back(png::encode(draw(s)));
    std::string out;
    // Six-byte header: reserved 0, type 1, then the number of images.
    put_le(out, 0, 2), put_le(out, 1, 2), put_le(out, static_cast<std::uint32_t>(sizes.size()), 2);
    // Image data starts after the header and one 16-byte directory entry per image; for six sizes
    // that is 6 + 96 = 102.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out += static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0 means 256
        out += static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
        out += '\0', out += '\0';                                   // no palette, reserved
        put_le(out, 1, 2), put_le(out, 32, 2);                       // planes, bits per pixel
        put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(out, offset, 4);
        // Offsets are running totals of the earlier image sizes, so the images must be appended
        // below in the same order.
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out += image;
    return out;
}

// An ICNS file with PNG-coded entries.
std::string icns() {
    const std::pair<const char*, int> kEntries[] = {{"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128},
                                                    {"ic08", 256}};
    std::string body;
    // Each entry is the 4-character type, a length that counts those 8 header bytes, then the PNG
    // stream.
    for (const auto& [type, size] : kEntries) {
        const auto image = png::encode(draw(size));
        body += type;
        put_be32(body, static_cast<std::uint32_t>(image.size() + 8));
        body += image;
    }
    std::string out = "icns";
    // The file length counts the 8-byte file header as well as the body.
    put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    return out + body;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <icons folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Every file is drawn and encoded in memory before any is written; 128x128@2x is the 256-pixel
    // drawing.
    const std::pair<const char*, std::string> kFiles[] = {
        {"32x32.png", png::encode(draw(32))},
        {"128x128.png", png::encode(draw(128))},
        {"128x128@2x.png", png::encode(draw(256))},
        {"icon.ico", ico({16, 24, 32, 48, 64, 256})},
        {"icon.icns", icns()},
    };
    // Stops at the first failed write with status 1; files already written stay.
    for (const auto& [name, bytes] : kFiles) {
        if (auto written = common::write_file_atomically(dir / name, bytes); !written) {
            std::fprintf(stderr, "make_icons: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
