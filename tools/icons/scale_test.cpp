/*
 * Checks scale_down against a table of small images built from per-pixel functions, reading back
 * one output pixel per case. image() fills a side×side RGBA buffer row by row from the case's
 * function and at() reads one pixel at x, y, so each case states only the source rule, the target
 * size, the pixel to read and its expected value.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "icons/scale.h"

namespace icons {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

png::Image image(int side, const std::function<Pixel(int x, int y)>& pixel) {
    png::Image out{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const Pixel p = pixel(x, y);
            std::copy(p.begin(), p.end(), out.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * side + x) * 4);
        }
    return out;
}

Pixel at(const png::Image& img, int x, int y) {
    const auto* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(ScaleDown, Table) {
    struct Case {
        const char* what;
        int side, size;
        std::function<Pixel(int, int)> source;
        int x, y;
        Pixel expected;
    };
    // Expected values follow the weighting: black and white halves give 127.5, rounded to 128;
    // with a transparent neighbour only the red pixel carries colour weight, so red stays 200
    // while alpha is 255×0.5 rounded to 128; at 3 to 2 the step is 1.5, output pixel 0 is two
    // thirds white by area, 255×2/3 = 170.
    const std::vector<Case> cases = {
        {"a uniform colour stays itself at a whole factor", 256, 16, [](int, int) { return Pixel{10, 120, 200, 255}; },
         7, 7, {10, 120, 200, 255}},
        {"and at a factor that is not whole", 256, 24, [](int, int) { return Pixel{10, 120, 200, 255}; }, 13, 5,
         {10, 120, 200, 255}},
        {"black and white columns become grey", 4, 2,
         [](int x, int) { return x % 2 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 255}; }, 1, 1,
         {128, 128, 128, 255}},
        {"a transparent neighbour halves the opacity, not the colour", 4, 2,
         [](int x, int) { return x % 2 ? Pixel{200, 0, 0, 255} : Pixel{0, 0, 0, 0}; }, 0, 0, {200, 0, 0, 128}},
        {"fully transparent stays transparent", 4, 1, [](int, int) { return Pixel{90, 90, 90, 0}; }, 0, 0,
         {0, 0, 0, 0}},
        {"a third of a pixel counts a third (3 to 2)", 3, 2,
         [](int x, int) { return x == 1 ? Pixel{0, 0, 0, 255} : Pixel{255, 255, 255, 255}; }, 0, 0,
         {170, 170, 170, 255}},
    };
    for (const auto& c : cases) {
        const png::Image out = scale_down(image(c.side, c.source), c.size);
        // ASSERT stops the loop on a wrong size, before at() could read outside the buffer.
        ASSERT_EQ(out.width, c.size) << c.what;
        ASSERT_EQ(out.height, c.size) << c.what;
        EXPECT_EQ(at(out, c.x, c.y), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace icons
