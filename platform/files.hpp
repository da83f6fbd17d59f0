#pragma once
// Files and folders as the install engine sees them. Errors are the system's
// own codes; callers add the path they concern.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace mb::platform {

enum class EntryKind : std::uint8_t { File, Folder, Other };

struct FileAttributes {
    EntryKind kind = EntryKind::File;
    // An entry that stands for another name (a name-surrogate reparse point
    // on Windows). Links are followed here, so this is never set on Linux.
    bool name_surrogate = false;
    std::uint64_t size = 0;
    // Which entry it is (device and inode, or volume and file index): two
    // names with the same pair reach one entry.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The attributes of `path`, following links. Nullopt when they cannot be read:
// nothing there, a link that leads nowhere, no access.
std::optional<FileAttributes> attributes_following_links(const std::filesystem::path& path);

// The names in `folder`, in the order the system yields them, without "." and
// "..". Names that are not valid UTF-8 are left out.
std::expected<std::vector<std::string>, std::error_code> list_folder_utf8(const std::filesystem::path& folder);

// Tells one state of a file from another without reading it: which file it
// is (device and inode, or volume and file index) with its size, the time of
// its last write, which any program may set back, and the time its status
// last changed, which none can and which also moves when a name is added.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at `path` itself; a link is not followed.
std::expected<FileIdentity, std::error_code> identity_not_following_links(const std::filesystem::path& path);

// Gives the file at `existing` the further name `link` (a hard link), which
// must not exist yet. Refused where the two lie on different file systems or
// the file system has no such links.
std::expected<void, std::error_code> create_hard_link(const std::filesystem::path& existing,
                                                      const std::filesystem::path& link);

// Whether the existing file at `path` could be renamed or removed now: the
// check before replacing files that a running program may hold.
std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& path);

// Whether anything stands at `path` itself (a link there is not followed).
// An error when it is something a file cannot be put in the place of: a
// folder (EISDIR), or anything else that is neither a file nor a link
// (not_a_regular_file()).
std::expected<bool, std::error_code> file_or_link_at(const std::filesystem::path& path);

// Removes the entry `path` names: a link itself, not what it leads to; never a folder.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// Removes `folder` only when it is empty.
std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& folder);

// Copies the contents of `from` to `to`, created anew as write_file does.
std::expected<void, std::error_code> copy_file_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// Creates the file `path` anew and writes all of `bytes`. Whatever stands at
// that name and is not a folder goes first, a link there included, which is
// never followed: the bytes reach no other file. A folder there fails with
// EISDIR.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The whole file; one holding more than `max_bytes` fails with EFBIG.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// What an opening for reading takes besides a file.
enum class Accepting : std::uint8_t {
    // Nothing: a FIFO or a device is refused with not_a_regular_file(), without
    // waiting for the FIFO's writer or reading the device. For folders others
    // can write to, such as an install.
    FilesOnly,
    // A FIFO too, waited for and read to its end: a release folder is its
    // publisher's own.
    FifosToo,
};

// The whole file into `buffer`, which grows to hold it and never shrinks, so
// that a run of reads reuses one buffer; the number of bytes read.
std::expected<std::size_t, std::error_code> read_file_into(const std::filesystem::path& path,
                                                           std::vector<std::uint8_t>& buffer,
                                                           Accepting accepting = Accepting::FilesOnly);

// The error of a read that met the end of the file before it had all it needed.
std::error_code unexpected_end_of_file();

// The error of opening for reading what is not a file: a FIFO, a device.
std::error_code not_a_regular_file();

enum class ReadPattern : std::uint8_t { Random, Sequential };

// A file open for reading, which other programs may still read, write,
// rename or remove. Closed when dropped.
class ReadOnlyFile {
public:
    // Links are followed; a folder gives EISDIR.
    static std::expected<ReadOnlyFile, std::error_code> open(const std::filesystem::path& path,
                                                             ReadPattern pattern = ReadPattern::Random,
                                                             Accepting accepting = Accepting::FilesOnly);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The size and the identity the file had when it was opened.
    std::expected<std::uint64_t, std::error_code> size() const;
    std::expected<FileIdentity, std::error_code> identity() const;

    // Up to buffer.size() bytes from the current position; 0 at the end.
    std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer);

    // Exactly buffer.size() bytes at `offset`, leaving the current position
    // alone; a file that ends sooner gives unexpected_end_of_file().
    std::expected<void, std::error_code> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

private:
    ReadOnlyFile(std::intptr_t handle, FileIdentity identity) : handle_(handle), identity_(identity) {}
    std::intptr_t handle_ = -1;  // a descriptor here, a HANDLE on Windows
    FileIdentity identity_;
};

}  // namespace mb::platform
