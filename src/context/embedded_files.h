#pragma once
// The front-end files built into the program: one table of Brotli-compressed files, looked up by exact path
// ("/index.html", "/maps/gateway/3_4.webp").
//
// The table is made at build time by tools/embed_files: the compressed streams sit in one blob (identical files
// share one stream) and a small generated index gives, per path, where its stream lies, how long the decoded file
// is, and the SHA-256 digests of the page's inline scripts. The path index is an open-addressing hash table that
// the build computes too, so nothing is built at start-up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace context {

struct EmbeddedEntry {
    std::string_view path;            // with a leading "/"
    std::uint32_t offset = 0;         // start of the compressed stream in the blob
    std::uint32_t size = 0;           // compressed bytes
    std::uint32_t decoded_size = 0;   // bytes after decoding
    std::uint32_t first_script_hash = 0;  // this page's inline scripts: [first, first + count) of script_hashes
    std::uint32_t script_hash_count = 0;
};

// A view of one table; the data lives elsewhere (static data of the program, or storage a test owns).
struct EmbeddedTable {
    std::span<const std::uint8_t> blob;
    std::span<const EmbeddedEntry> entries;
    // Hash index over entries: slot = embedded_path_hash(path) & (slots.size() - 1), then the next slots in turn;
    // a slot holds entry number + 1, or 0 when empty. Its size is a power of two larger than the entry count.
    std::span<const std::uint32_t> slots;
    std::span<const std::string_view> script_hashes;  // base64 SHA-256 digests of inline scripts
};

// FNV-1a, 64 bits: the same function at build time and at run time.
constexpr std::uint64_t embedded_path_hash(std::string_view path) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

class EmbeddedFiles {
public:
    // The table built into the program.
    static std::shared_ptr<const EmbeddedFiles> built_in();

    // `owner` keeps the viewed storage alive when it is not static.
    explicit EmbeddedFiles(EmbeddedTable table, std::shared_ptr<const void> owner = {});

    const EmbeddedEntry* find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }

    // Decodes one file. Errors: "no embedded file <path>", "embedded file <path> is corrupt: <cause>".
    common::Result<std::string> read(std::string_view path) const;
    common::Result<std::string> read(const EmbeddedEntry& entry) const;

    // SHA-256 digests (base64) of the inline scripts of the page at `path`; empty for other files.
    std::vector<std::string_view> inline_script_hashes(std::string_view path) const;

    std::span<const EmbeddedEntry> entries() const { return table_.entries; }
    std::size_t file_count() const { return table_.entries.size(); }
    std::size_t stream_count() const;       // distinct stored streams
    std::size_t compressed_bytes() const { return table_.blob.size(); }

private:
    EmbeddedTable table_;
    std::shared_ptr<const void> owner_;
};

}  // namespace context
