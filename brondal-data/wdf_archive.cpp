/*
 * Opens WDF archives and reads members out of them. open_wdf_archive reads the header, checks the
 * signature and the entry cap, reads the whole directory in one positioned read and indexes every
 * entry in a WdfEntryTable. It rejects an entry that ends past the file or repeats a uid. The open
 * file moves into the returned WdfArchive, and read_wdf_member later reads from it, searching a
 * list of archives in order.
 */
#include "brondal-data/wdf_archive.hpp"

#include <array>

#include <fmt/format.h>

namespace mb {

namespace {

constexpr std::size_t header_size = 12;
constexpr std::size_t entry_size = 16;

// Assembled byte by byte, so the on-disk little-endian order holds on any host.
std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Format errors are named by the archive's name; I/O errors are named by its path instead.
PatchError format_error(std::string_view name, const WdfError& error) {
    return PatchError::wrapped(name, display_wdf_error(error));
}

}  // namespace

Result<WdfArchive> open_wdf_archive(std::string_view name, const std::filesystem::path& path) {
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) return fail(io_error_at(path, file.error()));
    // The length bounds both the directory and every entry checked below.
    const auto file_length = file->size();
    if (!file_length) return fail(io_error_at(path, file_length.error()));

    std::array<std::uint8_t, header_size> header;
    if (auto read = file->read_exact_at(0, header); !read) return fail(io_error_at(path, read.error()));
    const std::uint32_t signature = load_le32(&header[0]);
    const std::uint32_t entry_count = load_le32(&header[4]);
    const std::uint32_t directory_offset = load_le32(&header[8]);
    if (signature != wdf_signature) {
        return fail(format_error(
            name, wdf_error::Invalid{"WDF header", fmt::format("unexpected signature 0x{:08X}", signature)}));
    }
    // 4,194,304 entries of 16 bytes each is exactly 64 MiB of directory.
    if (entry_count > wdf_max_entries) return fail(PatchError::wrapped(name, "directory exceeds 64 MiB"));

    // Cannot overflow: at most 4,194,304 × 16 = 67,108,864 bytes.
    const std::size_t directory_size = std::size_t{entry_count} * entry_size;
    // A directory that runs past the end fails the read below all the same;
    // saying so before allocating keeps a hostile header from costing 64 MiB.
    if (std::uint64_t{directory_offset} + directory_size > *file_length && directory_size != 0)
        return fail(io_error_at(path, platform::unexpected_end_of_file()));
    std::vector<std::uint8_t> directory(directory_size);
    if (auto read = file->read_exact_at(directory_offset, directory); !read)
        return fail(io_error_at(path, read.error()));

    // The file handle moves into the archive here, so later member reads use the same open file.
    WdfArchive archive{path, std::move(*file), {}};
    archive.entries.reserve(entry_count);
    for (std::size_t at = 0; at < directory_size; at += entry_size) {
        const WdfEntry entry{load_le32(&directory[at]), load_le32(&directory[at + 4]), load_le32(&directory[at + 8]),
                             load_le32(&directory[at + 12])};
        // Summed in 64 bits so that a large offset cannot wrap: offset 0xFFFFFFF0 with size 0x20
        // ends at 0x100000010, past any 32-bit file length.
        const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
        if (end > *file_length) {
            return fail(format_error(
                name, wdf_error::Invalid{"WDF directory",
                                         fmt::format("entry {} ends at {}, beyond {}", entry.uid, end, *file_length)}));
        }
        // A repeated uid fails the whole open, so every uid in an archive names exactly one
        // member.
        if (!archive.entries.insert(entry)) {
            return fail(format_error(
                name, wdf_error::Invalid{"WDF directory", fmt::format("entry {} appears more than once", entry.uid)}));
        }
    }
    return archive;
}

Result<std::optional<std::vector<std::uint8_t>>> read_wdf_member(std::span<const WdfArchive> archives,
                                                                 std::uint32_t uid, std::string_view entry_path) {
    // Earlier archives take precedence: a uid found in the first archive hides the same uid in any
    // later one.
    for (const WdfArchive& archive : archives) {
        const WdfEntry* found = archive.entries.find(uid);
        if (found == nullptr) continue;
        const WdfEntry& entry = *found;
        // Checked before the buffer is allocated, so a huge size in the directory never reserves
        // memory.
        if (entry.size > wdf_max_member_size)
            return fail(PatchError(PatchError::Wrapped{fmt::format("{} exceeds 128 MiB", entry_path)}));
        std::vector<std::uint8_t> member(entry.size);
        // The range was checked against the file length when the archive was opened; a read that
        // still fails is reported under the archive's path.
        if (auto read = archive.handle.read_exact_at(entry.offset, member); !read)
            return fail(io_error_at(archive.archive_path, read.error()));
        return member;
    }
    // This is also the result for an empty list of archives.
    return std::nullopt;
}

}  // namespace mb
