#include "embed/table_builder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>

#include <brotli/encode.h>
#include <sodium.h>

#include "context/embedded_files.h"

namespace embed {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view extension_of(std::string_view path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot);
}

bool is_text(std::string_view path) {
    static const char* const kText[] = {".html", ".js", ".mjs", ".css", ".json", ".txt", ".svg", ".map", ".xml"};
    auto ext = ascii_lower(extension_of(path));
    return std::any_of(std::begin(kText), std::end(kText), [&](const char* e) { return ext == e; });
}

common::Result<std::string> compress(const SourceFile& file) {
    // Text compresses well and is small: take the best setting. Images and fonts are compressed already: a light
    // setting gives them the same size in a fraction of the time (seconds less per build for the map tiles).
    const bool text = is_text(file.path);
    const int quality = text ? BROTLI_MAX_QUALITY : 5;
    const auto mode = text ? BROTLI_MODE_TEXT : (extension_of(file.path) == ".woff2" ? BROTLI_MODE_FONT
                                                                                     : BROTLI_MODE_GENERIC);
    std::string out(BrotliEncoderMaxCompressedSize(file.data.size()), '\0');
    if (out.empty()) out.resize(16);  // empty input still needs a few bytes of stream
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, file.data.size(),
                               reinterpret_cast<const std::uint8_t*>(file.data.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return common::error("cannot compress " + file.path);
    }
    out.resize(out_size);
    return out;
}

bool is_html(std::string_view path) { return ascii_lower(extension_of(path)) == ".html"; }

// A C++ string literal for any bytes: octal escapes never run into the following character.
std::string cpp_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

common::Result<std::vector<SourceFile>> read_tree(const std::filesystem::path& root) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return common::error("not a folder: " + root.string());
    std::vector<SourceFile> files;
    std::filesystem::recursive_directory_iterator it(root, ec), end;
    if (ec) return common::error("cannot list " + root.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return common::error("cannot list " + root.string() + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        if (!in) return common::error("cannot read " + it->path().string());
        auto relative = std::filesystem::relative(it->path(), root, ec);
        if (ec) return common::error("cannot place " + it->path().string() + ": " + ec.message());
        files.push_back(SourceFile{"/" + relative.generic_string(), std::move(data).str()});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

std::vector<std::string> inline_scripts(std::string_view html) {
    const std::string lower = ascii_lower(html);
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const auto script = lower.find("<script", pos);
        const auto comment = lower.find("<!--", pos);
        if (script == std::string::npos) break;
        if (comment < script) {  // a script inside a comment is no script
            const auto close = lower.find("-->", comment + 4);
            if (close == std::string::npos) break;
            pos = close + 3;
            continue;
        }
        std::size_t i = script + 7;
        if (i < lower.size() && !is_space(lower[i]) && lower[i] != '>' && lower[i] != '/') {
            pos = i;
            continue;
        }
        // Attributes up to the end of the start tag; quoted values may hold '>'.
        bool has_src = false;
        while (i < lower.size() && lower[i] != '>') {
            if (is_space(lower[i]) || lower[i] == '/') {
                ++i;
                continue;
            }
            const auto name_start = i;
            while (i < lower.size() && !is_space(lower[i]) && lower[i] != '=' && lower[i] != '>' && lower[i] != '/')
                ++i;
            const auto name = std::string_view(lower).substr(name_start, i - name_start);
            if (name == "src") has_src = true;
            while (i < lower.size() && is_space(lower[i])) ++i;
            if (i < lower.size() && lower[i] == '=') {
                ++i;
                while (i < lower.size() && is_space(lower[i])) ++i;
                if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
                    const char quote = lower[i];
                    const auto close = lower.find(quote, i + 1);
                    i = close == std::string::npos ? lower.size() : close + 1;
                } else {
                    while (i < lower.size() && !is_space(lower[i]) && lower[i] != '>') ++i;
                }
            }
        }
        if (i >= lower.size()) break;
        const auto content_start = i + 1;
        const auto content_end = lower.find("</script", content_start);
        if (content_end == std::string::npos) break;
        if (!has_src) scripts.emplace_back(html.substr(content_start, content_end - content_start));
        pos = content_end + 8;
    }
    return scripts;
}

std::string sha256_base64(std::string_view bytes) {
    static const int sodium_ready = sodium_init();
    (void)sodium_ready;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

common::Result<BuiltTable> build_table(std::vector<SourceFile> files) {
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    BuiltTable table;
    std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> stored;  // data -> stream
    for (std::size_t n = 0; n < files.size(); ++n) {
        const auto& file = files[n];
        if (file.path.empty() || file.path[0] != '/') return common::error("path without leading /: " + file.path);
        if (n > 0 && files[n - 1].path == file.path) return common::error("duplicate path " + file.path);
        if (file.data.size() > std::numeric_limits<std::uint32_t>::max())
            return common::error("file too large to embed: " + file.path);
        BuiltEntry entry;
        entry.path = file.path;
        entry.decoded_size = static_cast<std::uint32_t>(file.data.size());
        if (auto found = stored.find(file.data); found != stored.end()) {
            entry.offset = found->second.first;
            entry.size = found->second.second;
        } else {
            auto compressed = compress(file);
            if (!compressed) return common::error(compressed.error());
            if (table.blob.size() + compressed->size() > std::numeric_limits<std::uint32_t>::max())
                return common::error("embedded files exceed 4 GiB");
            entry.offset = static_cast<std::uint32_t>(table.blob.size());
            entry.size = static_cast<std::uint32_t>(compressed->size());
            table.blob += *compressed;
            stored.emplace(file.data, std::make_pair(entry.offset, entry.size));
            ++table.stream_count;
        }
        if (is_html(file.path)) {
            entry.first_script_hash = static_cast<std::uint32_t>(table.script_hashes.size());
            for (const auto& script : inline_scripts(file.data)) table.script_hashes.push_back(sha256_base64(script));
            entry.script_hash_count =
                static_cast<std::uint32_t>(table.script_hashes.size()) - entry.first_script_hash;
        }
        table.entries.push_back(std::move(entry));
    }
    std::size_t slot_count = 2;
    while (slot_count < table.entries.size() * 2) slot_count *= 2;
    table.slots.assign(slot_count, 0);
    for (std::size_t n = 0; n < table.entries.size(); ++n) {
        auto slot = context::embedded_path_hash(table.entries[n].path) & (slot_count - 1);
        while (table.slots[slot] != 0) slot = (slot + 1) & (slot_count - 1);
        table.slots[slot] = static_cast<std::uint32_t>(n + 1);
    }
    return table;
}

std::string index_source(const BuiltTable& table, const std::string& ns, const std::string& function,
                         const std::string& blob_symbol) {
    std::ostringstream out;
    out << "// Generated by embed_files: the index of the embedded file table. Do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n#include \"context/embedded_files.h\"\n\n"
        << "extern \"C\" const std::uint8_t " << blob_symbol << "[];\n\n"
        << "namespace " << ns << " {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n"
        << "constexpr std::size_t kBlobSize = " << table.blob.size() << ";\n\n"
        << "constexpr context::EmbeddedEntry kEntries[] = {\n";
    for (const auto& e : table.entries) {
        out << "    {" << cpp_literal(e.path) << "sv, " << e.offset << ", " << e.size << ", " << e.decoded_size << ", "
            << e.first_script_hash << ", " << e.script_hash_count << "},\n";
    }
    if (table.entries.empty()) out << "    {},\n";
    out << "};\n\nconstexpr std::uint32_t kSlots[] = {";
    for (std::size_t n = 0; n < table.slots.size(); ++n) out << (n % 16 == 0 ? "\n    " : " ") << table.slots[n] << ",";
    out << "\n};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : table.script_hashes) out << "    " << cpp_literal(h) << "sv,\n";
    if (table.script_hashes.empty()) out << "    {},\n";
    out << "};\n\n}  // namespace\n\n"
        << "const context::EmbeddedTable& " << function << "() {\n"
        << "    static const context::EmbeddedTable table{\n"
        << "        std::span<const std::uint8_t>(" << blob_symbol << ", kBlobSize),\n"
        << "        std::span<const context::EmbeddedEntry>(kEntries, " << table.entries.size() << "),\n"
        << "        std::span<const std::uint32_t>(kSlots),\n"
        << "        std::span<const std::string_view>(kScriptHashes, " << table.script_hashes.size() << "),\n"
        << "    };\n    return table;\n}\n\n}  // namespace " << ns << "\n";
    return out.str();
}

std::string blob_assembly(const std::filesystem::path& blob_file, const std::string& blob_symbol) {
    std::string path;
    for (char c : blob_file.string()) {
        if (c == '"' || c == '\\') path += '\\';
        path += c;
    }
    std::ostringstream out;
    out << "/* Generated by embed_files: the compressed streams of the embedded file table. Do not edit. */\n"
        << "    .section .rodata." << blob_symbol << ",\"a\",@progbits\n"
        << "    .balign 16\n"
        << "    .globl " << blob_symbol << "\n"
        << "    .type " << blob_symbol << ", @object\n"
        << blob_symbol << ":\n"
        << "    .incbin \"" << path << "\"\n"
        << "    .byte 0\n"
        << "    .size " << blob_symbol << ", . - " << blob_symbol << "\n"
        << "    .section .note.GNU-stack,\"\",@progbits\n";
    return out.str();
}

}  // namespace embed
