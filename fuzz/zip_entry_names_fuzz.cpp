// Entry names of a downloaded ZIP installer: whatever names an archive holds, unpacking writes nothing outside the
// folder it was given; an unsafe name is refused with a text. The input is one entry name per line (a line
// starting "link " makes that entry a symbolic link); an input starting with "PK" is taken as a whole archive.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <vector>

#include "fuzz_support.h"
#include "update_manager/installer.h"

namespace {

namespace fs = std::filesystem;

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

// <temp>/box/inner is where archives are unpacked; <temp> and <temp>/box must never gain anything.
struct Sandbox {
    fs::path base, box, inner;
    Sandbox() {
        char name[] = "/tmp/companion-zip-fuzz.XXXXXX";
        FUZZ_REQUIRE(::mkdtemp(name) != nullptr);
        base = name;
        box = base / "box";
        inner = box / "inner";
        std::atexit([] { std::error_code ec; fs::remove_all(instance().base, ec); });
    }
    static Sandbox& instance() {
        static Sandbox sandbox;
        return sandbox;
    }
    void reset() {
        fs::remove_all(box);
        fs::create_directories(inner);
    }
    bool holds_only_the_unpack_folder() const {
        std::vector<fs::path> in_base(fs::directory_iterator(base), {}), in_box(fs::directory_iterator(box), {});
        return in_base == std::vector<fs::path>{box} && in_box == std::vector<fs::path>{inner};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::string archive;
    if (input.rfind("PK", 0) == 0) {
        archive = input;
    } else {
        std::vector<Entry> entries;
        for (std::string_view rest = input; !rest.empty() && entries.size() < 32;) {
            std::string_view line = fuzz::take_line(rest);
            const bool symlink = line.rfind("link ", 0) == 0;
            if (symlink) line.remove_prefix(5);
            entries.push_back({std::string(line), symlink});
        }
        archive = build_zip(entries);
    }

    Sandbox& sandbox = Sandbox::instance();
    sandbox.reset();
    auto found = update_manager::unpack_zip_installer(archive, sandbox.inner, {.max_entries = 64, .max_unpacked_bytes = 1 << 20});
    if (found) {
        FUZZ_REQUIRE(found->path.parent_path() == sandbox.inner);
    } else {
        FUZZ_REQUIRE(!found.error().empty());
    }
    FUZZ_REQUIRE(sandbox.holds_only_the_unpack_folder());
    for (const auto& item : fs::recursive_directory_iterator(sandbox.inner))
        FUZZ_REQUIRE(!item.is_symlink());
    return 0;
}
