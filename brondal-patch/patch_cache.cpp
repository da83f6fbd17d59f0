/*
 * Keeps pack members, still compressed, under the install's cache folder, one file per digest
 * name. Storing first decompresses the member against its name and expected size, so nothing
 * unchecked is written. It then writes a ".part" sibling and renames it over the final name.
 * Lookups read the file back and decompress it again, so a file damaged on disk never returns
 * content. The scratch overloads reuse caller-held buffers across a run of members.
 */
#include "brondal-patch/patch_cache.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "feed/pack_member.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

// Members are named by their digest; anything else could never pass the
// content check and must not reach outside the cache folder.
bool is_member_name(std::string_view name) {
    // Exactly 64 lowercase hex digits: "../x", a separator or an uppercase digest is refused, so
    // the path stays one name inside the cache folder.
    return name.size() == 64 &&
           std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::filesystem::path member_path(const std::filesystem::path& install_folder, std::string_view name) {
    return install_folder / patch_cache_folder / name;
}

// The cached file of member `name` into `buffer`; its length.
Result<std::size_t> read_member_file(const std::filesystem::path& install_folder, std::string_view name,
                                     Bytes& buffer) {
    // The name is checked before any path is built, and a refused name reads as a damaged file.
    if (!is_member_name(name)) return fail_message(fmt::format("file {} is damaged", name));
    const std::filesystem::path path = member_path(install_folder, name);
    // Only the first `size` bytes of the buffer hold this file, which is why callers trim to that
    // length.
    auto size = platform::read_file_into(path, buffer);
    if (!size) return fail(io_error_at(path, size.error()));
    return *size;
}

}  // namespace

Result<void> cache_store(const std::filesystem::path& install_folder, std::string_view name,
                         std::uint64_t expected_size, std::span<const std::uint8_t> compressed) {
    MemberScratch scratch;
    return cache_store(install_folder, name, expected_size, compressed, scratch);
}

Result<void> cache_store(const std::filesystem::path& install_folder, std::string_view name,
                         std::uint64_t expected_size, std::span<const std::uint8_t> compressed,
                         MemberScratch& scratch) {
    // Checked before anything touches the disk, so a damaged member writes nothing.
    if (auto checked = decompress_member(compressed, name, expected_size, scratch); !checked)
        return fail(checked.error());

    const std::filesystem::path target = member_path(install_folder, name);
    std::filesystem::path temp = target;
    temp += ".part";
    auto written = platform::write_file(temp, compressed);
    // The folder is made by the first member stored, not looked for by every one.
    if (!written && (written.error() == std::errc::no_such_file_or_directory ||
                     written.error() == std::errc::not_a_directory)) {
        const std::filesystem::path folder = target.parent_path();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(io_error_at(folder, ec));
        written = platform::write_file(temp, compressed);
    }
    if (!written) return fail(io_error_at(temp, written.error()));

    std::error_code ec;
    // The rename puts a complete member in place of any earlier one; if it fails, the ".part" file
    // stays.
    std::filesystem::rename(temp, target, ec);
    if (ec) return fail(io_error_at(target, ec));
    return {};
}

Result<Bytes> cache_lookup(const std::filesystem::path& install_folder, std::string_view name,
                           std::uint64_t expected_size) {
    Bytes compressed;
    auto size = read_member_file(install_folder, name, compressed);
    if (!size) return fail(std::move(size.error()));
    return decompress_member(std::span(compressed).first(*size), name, expected_size);
}

Result<std::span<const std::uint8_t>> cache_lookup(const std::filesystem::path& install_folder,
                                                   std::string_view name, std::uint64_t expected_size,
                                                   CacheScratch& scratch) {
    auto size = read_member_file(install_folder, name, scratch.compressed);
    if (!size) return fail(std::move(size.error()));
    // The returned span points into `scratch.content`, so it is only valid until that scratch is
    // used again.
    return decompress_member(std::span(scratch.compressed).first(*size), name, expected_size, scratch.content);
}

}  // namespace mb
