// embed_files: builds the embedded file table from a folder of built front-end files.
//
//   embed_files <dist folder> <blob out> <index .cpp out> <assembly .S out> <namespace> <function> <blob symbol>
//
// Writes the compressed streams to the blob file, the index as C++ and an assembly file that includes the blob
// with .incbin. Prints one summary line.
#include <cstdio>
#include <string>

#include "common/atomic_file.h"
#include "embed/table_builder.h"

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: embed_files <dist> <blob out> <index out> <assembly out> <namespace> <function> "
                     "<blob symbol>\n");
        return 2;
    }
    const std::filesystem::path dist = argv[1], blob = argv[2], index = argv[3], assembly = argv[4];
    auto files = embed::read_tree(dist);
    if (!files) {
        std::fprintf(stderr, "embed_files: %s\n", files.error().c_str());
        return 1;
    }
    if (files->empty()) {
        std::fprintf(stderr, "embed_files: no files in %s\n", dist.string().c_str());
        return 1;
    }
    const auto file_count = files->size();
    auto table = embed::build_table(std::move(*files));
    if (!table) {
        std::fprintf(stderr, "embed_files: %s\n", table.error().c_str());
        return 1;
    }
    const auto write = [](const std::filesystem::path& path, std::string_view bytes) {
        auto written = common::write_file_atomically(path, bytes);
        if (!written) std::fprintf(stderr, "embed_files: %s\n", written.error().c_str());
        return written.ok();
    };
    if (!write(blob, table->blob) ||
        !write(index, embed::index_source(*table, argv[5], argv[6], argv[7])) ||
        !write(assembly, embed::blob_assembly(std::filesystem::absolute(blob), argv[7]))) {
        return 1;
    }
    std::printf("embed_files: %zu files, %zu stored streams, %zu compressed bytes from %s\n", file_count,
                table->stream_count, table->blob.size(), dist.string().c_str());
    return 0;
}
