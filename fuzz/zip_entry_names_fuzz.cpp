// Entry names of a downloaded ZIP installer: whatever names an archive holds, unpacking makes nothing outside the
// folder it was given and no symbolic link; an unsafe name is refused with a text. The archive is unpacked into
// memory (the same unpacking as onto disk, without the file system). The input is one entry name per line (a line
// starting "link " makes that entry a symbolic link); an input starting with "PK" is taken as a whole archive.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "update_manager/installer.h"

namespace {

void put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct Entry {
    std::string name;
    bool symlink = false;
};

// A stored (uncompressed) archive; each entry's content is its own name.
std::string build_zip(const std::vector<Entry>& entries) {
    std::string local, central;
    for (const Entry& e : entries) {
        const std::string& content = e.name;
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
        const auto offset = std::uint32_t(local.size());
        put32(local, 0x04034b50);
        put16(local, 20), put16(local, 0), put16(local, 0), put16(local, 0), put16(local, 0x21);
        put32(local, crc), put32(local, std::uint32_t(content.size())), put32(local, std::uint32_t(content.size()));
        put16(local, unsigned(e.name.size())), put16(local, 0);
        local += e.name;
        local += content;

        const std::uint32_t mode = e.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20), put16(central, 20), put16(central, 0), put16(central, 0);
        put16(central, 0), put16(central, 0x21);
        put32(central, crc), put32(central, std::uint32_t(content.size())), put32(central, std::uint32_t(content.size()));
        put16(central, unsigned(e.name.size())), put16(central, 0), put16(central, 0), put16(central, 0);
        put16(central, 0), put32(central, mode << 16), put32(central, offset);
        central += e.name;
    }
    std::string out = local + central;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, unsigned(entries.size())), put16(out, unsigned(entries.size()));
    put32(out, std::uint32_t(central.size())), put32(out, std::uint32_t(local.size()));
    put16(out, 0);
    return out;
}

// A name that stays inside the folder it is unpacked into: relative, no "." or ".." segment, no backslash, colon or
// NUL (checked here on its own, not with the unpacker's check).
bool stays_inside(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find_first_of(std::string("\\:\0", 3)) != std::string::npos) return false;
    for (std::size_t start = 0; start <= name.size();) {
        const auto slash = name.find('/', start);
        const std::string segment = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::string archive;
    std::vector<Entry> entries;
    if (input.rfind("PK", 0) == 0) {
        archive = input;
    } else {
        for (std::string_view rest = input; !rest.empty() && entries.size() < 32;) {
            std::string_view line = fuzz::take_line(rest);
            const bool symlink = line.rfind("link ", 0) == 0;
            if (symlink) line.remove_prefix(5);
            entries.push_back({std::string(line), symlink});
        }
        archive = build_zip(entries);
    }

    update_manager::MemoryUnpackTarget target;
    const update_manager::ZipLimits limits{.max_entries = 64, .max_unpacked_bytes = 1 << 20};
    auto found = update_manager::unpack_zip(archive, target, limits);
    for (const auto& [name, content] : target.files) FUZZ_REQUIRE(stays_inside(name));
    for (const auto& name : target.folders) FUZZ_REQUIRE(stays_inside(name));
    if (!found) {
        FUZZ_REQUIRE(!found.error().empty());
        return 0;
    }
    // The installer is a top-level file that was unpacked.
    FUZZ_REQUIRE(found->name.find('/') == std::string::npos && target.files.count(found->name));
    std::size_t unpacked = 0;
    for (const auto& [name, content] : target.files) unpacked += content.size();
    FUZZ_REQUIRE(unpacked <= limits.max_unpacked_bytes);
    for (const Entry& e : entries) {
        FUZZ_REQUIRE(!e.symlink);  // an archive with a link in it is refused whole
        // Names are stored without the UTF-8 flag, so the reader takes them as code page 437, where only printable
        // ASCII stands for itself (and it reads them as C strings, so a NUL ends them).
        const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (ascii && !e.name.empty() && e.name.back() != '/') FUZZ_REQUIRE(target.files.at(e.name) == e.name);
    }
    return 0;
}
