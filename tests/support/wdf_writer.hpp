#pragma once
// Builds WDF game archives for tests and the demo: a 12-byte header, the
// directory right after it, then the member bytes. Raw entries and header
// fields can be set by hand to make damaged archives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brondal-data/wdf_archive.hpp"

namespace mb::test {

class WdfWriter {
public:
    // A member filed under the uid of `virtual_path` (which must have one).
    WdfWriter& add(std::string_view virtual_path, std::string_view bytes);
    WdfWriter& add_uid(std::uint32_t uid, std::string_view bytes, std::uint32_t extra = 0);
    // A directory entry exactly as given; nothing is stored for it.
    WdfWriter& add_raw_entry(const WdfEntry& entry);

    WdfWriter& signature(std::uint32_t value);
    // Overrides the entry count written in the header (the directory keeps its real entries).
    WdfWriter& entry_count(std::uint32_t value);

    // Where the member bytes start: after the header and the directory.
    std::uint32_t data_offset() const;
    std::string bytes() const;
    // Writes bytes(), then extends the file with zeros (sparse) to at least
    // `minimum_length` bytes.
    void write(const std::filesystem::path& path, std::uint64_t minimum_length = 0) const;

private:
    struct Pending {
        WdfEntry entry;
        bool raw = false;
        std::string bytes;
    };
    std::vector<Pending> entries_;
    std::uint32_t signature_ = wdf_signature;
    std::optional<std::uint32_t> entry_count_;
};

}  // namespace mb::test
