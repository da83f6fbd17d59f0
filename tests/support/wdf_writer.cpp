/*
 * Assembles a WDF archive image in memory. Added members are held in order as pending entries.
 * bytes() then lays out a 12-byte header, one 16-byte little-endian directory record per entry,
 * and the member bytes in the order they were added. Raw entries keep the offset and size they
 * were given and add no bytes, so they can point anywhere. write() saves the image and can pad the
 * file with zeros.
 */
#include "tests/support/wdf_writer.hpp"

#include <fstream>
#include <stdexcept>

#include "brondal-data/path_hash.hpp"

namespace mb::test {

namespace {

void put_le32(std::string& out, std::uint32_t value) {
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

WdfWriter& WdfWriter::add(std::string_view virtual_path, std::string_view bytes) {
    const auto uid = wdf_path_uid(virtual_path);
    // An empty optional from wdf_path_uid means the path has no uid.
    if (!uid) throw std::invalid_argument("no uid for " + std::string(virtual_path));
    return add_uid(*uid, bytes);
}

WdfWriter& WdfWriter::add_uid(std::uint32_t uid, std::string_view bytes, std::uint32_t extra) {
    // The offset starts at 0; bytes() sets it once the layout is known.
    entries_.push_back({WdfEntry{uid, 0, static_cast<std::uint32_t>(bytes.size()), extra}, false, std::string(bytes)});
    return *this;
}

WdfWriter& WdfWriter::add_raw_entry(const WdfEntry& entry) {
    entries_.push_back({entry, true, {}});
    return *this;
}

WdfWriter& WdfWriter::signature(std::uint32_t value) {
    signature_ = value;
    return *this;
}

WdfWriter& WdfWriter::entry_count(std::uint32_t value) {
    entry_count_ = value;
    return *this;
}

// Raw entries count too, because every entry gets a directory record: two entries give 12 + 32 =
// 44.
std::uint32_t WdfWriter::data_offset() const { return static_cast<std::uint32_t>(12 + 16 * entries_.size()); }

std::string WdfWriter::bytes() const {
    std::string header, directory, data;
    put_le32(header, signature_);
    put_le32(header, entry_count_.value_or(static_cast<std::uint32_t>(entries_.size())));
    // The third field is 12, the header's size and so where the directory begins.
    put_le32(header, 12);
    for (const Pending& pending : entries_) {
        WdfEntry entry = pending.entry;
        if (!pending.raw) {
            // With two non-raw members of 5 and 3 bytes, their offsets are 44 and 49.
            entry.offset = data_offset() + static_cast<std::uint32_t>(data.size());
            data += pending.bytes;
        }
        put_le32(directory, entry.uid);
        put_le32(directory, entry.offset);
        put_le32(directory, entry.size);
        put_le32(directory, entry.extra);
    }
    return header + directory + data;
}

void WdfWriter::write(const std::filesystem::path& path, std::uint64_t minimum_length) const {
    const std::string content = bytes();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // This only ever grows the file; a smaller minimum leaves the content unchanged.
    if (minimum_length > content.size()) std::filesystem::resize_file(path, minimum_length);
}

}  // namespace mb::test
