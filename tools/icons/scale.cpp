/*
 * Shrinks a square RGBA image by box filtering with fractional edges: each output pixel covers a
 * step×step square of source pixels, where step is source width divided by size, and each source
 * pixel counts by the area it overlaps. Colour channels are summed weighted by area times alpha
 * and divided by the summed alpha, while alpha itself is divided by the covered area.
 */
#include "icons/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace icons {

png::Image scale_down(const png::Image& source, int size) {
    png::Image out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    // For 256 to 24 the step is 10.67, so output column 1 spans source 10.67..21.33 and takes a
    // third of column 10 and a third of column 21.
    const double step = static_cast<double>(source.width) / size;
    for (int oy = 0; oy < size; ++oy) {
        for (int ox = 0; ox < size; ++ox) {
            double sum[4] = {0, 0, 0, 0}, area = 0;
            const double x0 = ox * step, x1 = x0 + step, y0 = oy * step, y1 = y0 + step;
            // Clamping to the source size keeps rounding in the last output row or column from
            // reading past the image.
            const int y_end = std::min(static_cast<int>(std::ceil(y1)), source.height);
            const int x_end = std::min(static_cast<int>(std::ceil(x1)), source.width);
            for (int sy = static_cast<int>(y0); sy < y_end; ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < x_end; ++sx) {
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
            for (int c = 0; c < 3; ++c) {
                // Where every covered pixel is transparent the colour is set to 0 instead of
                // dividing by zero.
                q[c] = opacity > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / opacity)) : 0;
            }
            q[3] = static_cast<std::uint8_t>(std::lround(sum[3] / area));
        }
    }
    return out;
}

}  // namespace icons
