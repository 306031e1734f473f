#pragma once
// Turns a folder of built front-end files into the embedded file table (context/embedded_files.h): every file
// compressed with Brotli, identical files stored once, the inline scripts of each page hashed for the security
// policy, and the path index computed. Used by the embed_files tool at build time, and by tests that need a
// table of their own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace embed {

struct SourceFile {
    std::string path;  // with a leading "/", "/" between folders
    std::string data;
};

struct BuiltEntry {
    std::string path;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t decoded_size = 0;
    std::uint32_t first_script_hash = 0;
    std::uint32_t script_hash_count = 0;
};

struct BuiltTable {
    std::string blob;                        // the compressed streams, one after the other
    std::vector<BuiltEntry> entries;         // sorted by path
    std::vector<std::uint32_t> slots;        // hash index (see context::EmbeddedTable)
    std::vector<std::string> script_hashes;  // base64 SHA-256 digests
    std::size_t stream_count = 0;
};

// Every regular file under `root`, sorted by path. Errors name the file that could not be read.
common::Result<std::vector<SourceFile>> read_tree(const std::filesystem::path& root);

// Errors: duplicate or malformed paths, a failed compression, a table larger than 4 GiB.
common::Result<BuiltTable> build_table(std::vector<SourceFile> files);

// The contents of every inline (src-less) <script> element of an HTML text, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

std::string sha256_base64(std::string_view bytes);

// C++ source of the index: defines `const context::EmbeddedTable& <ns>::<function>()`, whose blob is the symbol
// `blob_symbol` (defined by the assembly of blob_assembly()).
std::string index_source(const BuiltTable& table, const std::string& ns, const std::string& function,
                         const std::string& blob_symbol);

// Assembly that places the blob file into read-only data under `blob_symbol` with .incbin.
std::string blob_assembly(const std::filesystem::path& blob_file, const std::string& blob_symbol);

}  // namespace embed
