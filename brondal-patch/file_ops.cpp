/*
 * Hashes files with SHA-256, replaces files by writing to a temporary name and renaming it over
 * the target, and reads the install's content version. hash_file_sha256 fails on anything that is
 * not a file, while hash_install_file_sha256 returns nullopt for it. Both end in
 * hash_open_file_sha256, which streams the file in 1 MiB blocks. write_replace_via writes the
 * complete content before the rename, so the target is never left partly written.
 */
#include "brondal-patch/file_ops.hpp"

#include <memory>

#include "feed/bytes.hpp"
#include "feed/sha256.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t hash_block_size = 1 << 20;
// Far above the two short lines the file holds.
constexpr std::size_t content_version_file_limit = 64 * 1024;

}  // namespace

Result<std::string> hash_file_sha256(const fs::path& path) {
    auto digest = hash_install_file_sha256(path);
    if (!digest) return fail(std::move(digest.error()));
    if (!*digest) return fail(io_error_at(path, platform::not_a_regular_file()));
    return std::move(**digest);
}

Result<std::optional<std::string>> hash_install_file_sha256(const fs::path& path) {
    auto file = platform::ReadOnlyFile::open(path, platform::ReadPattern::Sequential);
    // A folder, FIFO or device at the path is an answer here rather than an error; every other
    // open failure still fails.
    if (!file && file.error() == platform::not_a_regular_file()) return std::nullopt;
    if (!file) return fail(io_error_at(path, file.error()));
    return hash_open_file_sha256(*file, path);
}

Result<std::string> hash_open_file_sha256(platform::ReadOnlyFile& file, const fs::path& path) {
    // The 1 MiB buffer is allocated on the heap rather than the stack and is freed on every
    // return.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[hash_block_size]);
    Sha256Stream digest;
    for (;;) {
        auto got = file.read(std::span(buffer.get(), hash_block_size));
        if (!got) return fail(io_error_at(path, got.error()));
        // A read of zero bytes marks the end of the file.
        if (*got == 0) break;
        digest.update(std::span(buffer.get(), *got));
    }
    std::string text = digest.finish();
    // An empty digest text means no digest could be made, so it is reported as an error rather
    // than compared.
    if (text.empty()) return fail(io_error_at(path, IoCause::custom("SHA-256 is not available")));
    return text;
}

fs::path temporary_sibling(const fs::path& target) {
    fs::path temporary = target;
    temporary += ".patch-tmp";
    return temporary;
}

Result<void> write_replace_via_temp(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return write_replace_via(target, temporary_sibling(target), bytes);
}

Result<void> write_replace_via(const fs::path& target, const fs::path& temporary, std::span<const std::uint8_t> bytes) {
    // Only a file goes again: a folder standing at the temporary name is not ours.
    if (auto written = platform::write_file(temporary, bytes); !written) {
        (void)platform::remove_file(temporary);
        return fail(io_error_at(temporary, written.error()));
    }
    // rename(2) swaps the new file in atomically, replacing a target that
    // exists; a link there is replaced itself, never what it leads to.
    std::error_code renamed;
    // The error_code overload returns a rename failure as a value instead of throwing it.
    fs::rename(temporary, target, renamed);
    if (renamed) {
        (void)platform::remove_file(temporary);
        return fail(io_error_at(target, renamed));
    }
    return {};
}

Result<void> write_replace_via_temp(const fs::path& target, std::string_view bytes) {
    return write_replace_via_temp(target, as_bytes(bytes));
}

Result<ContentVersion> read_content_version(const fs::path& install_folder) {
    const fs::path path = install_folder / "content-version.txt";
    auto text = platform::read_file(path, content_version_file_limit);
    if (!text) {
        // Only a missing file stands for the default version; any other read failure is returned
        // with the path.
        if (text.error() == std::errc::no_such_file_or_directory) return ContentVersion{1000};
        return fail(io_error_at(path, text.error()));
    }
    if (!platform::is_valid_utf8(*text))
        return fail(io_error_at(path, IoCause::custom("stream did not contain valid UTF-8")));
    std::string_view first_line = *text;
    // Only the text before the first LF is parsed, with one CR before it dropped: "V\r\nID\r\n"
    // yields "V". Text with no LF is parsed whole.
    if (const auto end = first_line.find('\n'); end != std::string_view::npos) {
        first_line = first_line.substr(0, end);
        if (first_line.ends_with('\r')) first_line.remove_suffix(1);
    }
    auto version = parse_content_version(first_line);
    // A parse failure is named by the path, converted to UTF-8 lossily so that any native path can
    // be shown.
    if (!version) return fail(PatchError::wrapped(utf8_lossy(path.native()), version.error()));
    return *version;
}

}  // namespace mb
