// hicolor_icons: makes the desktop's icon-theme sizes from the program's largest icon file (a square RGBA PNG):
//   hicolor_icons <source.png> <output folder> <icon name>
// writes <output folder>/<N>x<N>/apps/<icon name>.png for every size a desktop asks for, each pixel the
// area-weighted mean of the source pixels it covers (colours weighted by their opacity, so transparent edges do not
// darken).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/atomic_file.h"
#include "png/png.h"

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

png::Image scale(const png::Image& source, int size) {
    png::Image out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    const double step = static_cast<double>(source.width) / size;
    for (int oy = 0; oy < size; ++oy) {
        for (int ox = 0; ox < size; ++ox) {
            double sum[4] = {0, 0, 0, 0}, area = 0;
            const double x0 = ox * step, x1 = x0 + step, y0 = oy * step, y1 = y0 + step;
            for (int sy = static_cast<int>(y0); sy < std::min(static_cast<int>(std::ceil(y1)), source.height); ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < std::min(static_cast<int>(std::ceil(x1)), source.width); ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const auto* p = &source.rgba[(static_cast<std::size_t>(sy) * source.width + sx) * 4];
                    const double alpha = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += w * alpha * p[c];
                    sum[3] += w * p[3];
                    area += w;
                }
            }
            auto* q = &out.rgba[(static_cast<std::size_t>(oy) * size + ox) * 4];
            const double opacity = sum[3] / 255.0;  // the sum of weight × alpha
            for (int c = 0; c < 3; ++c) q[c] = opacity > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / opacity)) : 0;
            q[3] = static_cast<std::uint8_t>(std::lround(sum[3] / area));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hicolor_icons <source.png> <output folder> <icon name>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto source = png::decode(bytes);
    if (!file || !source) {
        std::fprintf(stderr, "hicolor_icons: cannot read %s%s%s\n", argv[1], source ? "" : ": ",
                     source ? "" : source.error().c_str());
        return 1;
    }
    if (source->width != source->height || source->width < kSizes[std::size(kSizes) - 1]) {
        std::fprintf(stderr, "hicolor_icons: %s is not a square of at least %d pixels\n", argv[1],
                     kSizes[std::size(kSizes) - 1]);
        return 1;
    }
    for (int size : kSizes) {
        const std::string side = std::to_string(size);
        const auto folder = std::filesystem::path(argv[2]) / (side + "x" + side) / "apps";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const auto path = folder / (std::string(argv[3]) + ".png");
        if (auto written = common::write_file_atomically(path, png::encode(scale(*source, size))); !written) {
            std::fprintf(stderr, "hicolor_icons: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
