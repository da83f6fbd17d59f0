// Every input is a game archive file. open_wdf_archive must accept exactly the
// files whose header, directory and entries keep the format's rules, and an
// accepted archive must hand back each member's bytes as they stand in the
// file. The file lives in memory (memfd), so no run touches the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "brondal-data/wdf_archive.hpp"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct Entry {
    std::uint32_t uid, offset, size, extra;
};

// The format's rules written out plainly: the directory when the file keeps
// them, nothing when it breaks one.
std::optional<std::vector<Entry>> oracle(const std::uint8_t* data, std::size_t size) {
    if (size < 12 || le32(data) != mb::wdf_signature) return std::nullopt;
    const std::uint64_t count = le32(data + 4);
    const std::uint64_t directory = le32(data + 8);
    if (count > mb::wdf_max_entries) return std::nullopt;
    if (count != 0 && directory + count * 16 > size) return std::nullopt;
    std::vector<Entry> entries;
    std::unordered_set<std::uint32_t> seen;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data + directory + i * 16;
        const Entry entry{le32(p), le32(p + 4), le32(p + 8), le32(p + 12)};
        if (std::uint64_t{entry.offset} + entry.size > size) return std::nullopt;
        if (!seen.insert(entry.uid).second) return std::nullopt;
        entries.push_back(entry);
    }
    return entries;
}

int archive_file() {
    static const int fd = memfd_create("wdf-fuzz", 0);
    require(fd >= 0, "memfd_create failed");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = archive_file();
    require(ftruncate(fd, 0) == 0, "ftruncate failed");
    require(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "pwrite failed");
    const std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);

    const auto expected = oracle(data, size);
    auto archive = mb::open_wdf_archive("data.wdf", path);
    require(archive.has_value() == expected.has_value(), "accepted and refused archives disagree with the format");
    if (!archive) return 0;

    require(archive->entries.size() == expected->size(), "entry count differs from the directory");
    for (const Entry& entry : *expected) {
        const mb::WdfEntry* found = archive->entries.find(entry.uid);
        require(found != nullptr, "a directory entry cannot be found by its uid");
        require(found->offset == entry.offset && found->size == entry.size && found->extra == entry.extra,
                "an entry differs from the directory");
        auto member = mb::read_wdf_member({&*archive, 1}, entry.uid, "fuzz.bin");
        require(member && member->has_value(), "a member inside the file cannot be read");
        require((*member)->size() == entry.size &&
                    (entry.size == 0 || std::memcmp((*member)->data(), data + entry.offset, entry.size) == 0),
                "a member's bytes differ from the file");
    }
    return 0;
}
