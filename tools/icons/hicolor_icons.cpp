// hicolor_icons: makes the desktop's icon-theme sizes from the program's largest icon file (a square RGBA PNG):
//   hicolor_icons <source.png> <output folder> <icon name>
// writes <output folder>/<N>x<N>/apps/<icon name>.png for every size a desktop asks for (icons/scale.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/atomic_file.h"
#include "icons/scale.h"
#include "png/png.h"

namespace {

// Sizes written, smallest first; the last entry is also the smallest side the source may have,
// since scale_down only shrinks.
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hicolor_icons <source.png> <output folder> <icon name>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto source = png::decode(bytes);
    // A missing or unreadable file yields empty bytes, so decode fails too; the decoder's message
    // is appended only when decoding failed.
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
        // The error_code overload does not throw; its result is not checked, and the loop goes on
        // to the write.
        std::filesystem::create_directories(folder, error);
        const auto path = folder / (std::string(argv[3]) + ".png");
        const std::string icon = png::encode(icons::scale_down(*source, size));
        // Each size is encoded and written before the next is scaled; the first failed write ends
        // the run with status 1, and sizes already written stay in place.
        if (auto written = common::write_file_atomically(path, icon); !written) {
            std::fprintf(stderr, "hicolor_icons: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
