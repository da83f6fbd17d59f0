/*
 * Carries out the program's file operations on POSIX calls and reports each failure as a
 * std::error_code inside std::expected: errno in the system category, or one of two codes of its
 * own file category for an early end or a file that is not regular. ReadOnlyFile owns one
 * descriptor; open() checks the file's kind and records its identity from one fstat, size() and
 * identity() answer from that record, and read() and read_exact_at() go to the descriptor.
 * read_file and read_file_into read whole files through it, and copy_file_replacing chains
 * read_file_into with write_file, which makes its target afresh through create_new_file.
 */
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/posix/new_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/utf8.hpp"

namespace mb::platform {

namespace {

// Reads errno as it stands, so it must run straight after the failing call, before anything else
// can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::unexpected<std::error_code> failed() { return std::unexpected(last_error()); }

// Values start at 1 because an error_code whose value is 0 reads as no error at all.
enum FileError { end_of_file = 1, not_regular = 2 };

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int code) const override {
        // Any code other than not_regular reads as an end of file.
        return code == not_regular ? "not a regular file" : "unexpected end of file";
    }
};

// One static object for the whole program: error categories compare by address, so every code of
// this category must come from here.
const std::error_category& file_error_category() {
    static const FileErrorCategory category;
    return category;
}

// Below this size the read-ahead the system does anyway covers the whole file,
// and asking for more is a call that changes nothing.
constexpr std::uint64_t sequential_hint_size = 256 * 1024;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Closes `fd` when the scope ends unless the owner sets it to -1 first, to hand the descriptor on
// or to close it by hand.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Times become nanoseconds since the epoch, e.g. 5 s and 250 ns give 5'000'000'250.
FileIdentity identity_of(const struct stat& st) {
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

std::error_code unexpected_end_of_file() { return {end_of_file, file_error_category()}; }

std::error_code not_a_regular_file() { return {not_regular, file_error_category()}; }

namespace posix {

int create_new_file(const char* path, mode_t mode) {
    // O_EXCL never follows a link at the name. A name taken again between the
    // removal and the open is cleared again, a few times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Each round tries an exclusive create; on EEXIST the name is unlinked and the create
        // tried again, and ENOENT from unlink means the entry went away by itself, so the next
        // round just tries again.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
        // unlink(2) takes a link itself and refuses a folder with EISDIR.
        if (::unlink(path) != 0 && errno != ENOENT) return -1;
    }
    // Set explicitly so the result does not rest on what the last successful unlink left in errno.
    errno = EEXIST;
    return -1;
}

}  // namespace posix

// Follows links, so a link to a folder reports Folder; any stat failure, a missing path included,
// gives nullopt with no reason. FIFOs, sockets and devices count as Other.
std::optional<FileAttributes> attributes_following_links(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileAttributes attributes;
    attributes.kind = S_ISDIR(st.st_mode)   ? EntryKind::Folder
                      : S_ISREG(st.st_mode) ? EntryKind::File
                                            : EntryKind::Other;
    attributes.size = static_cast<std::uint64_t>(st.st_size);
    attributes.device = static_cast<std::uint64_t>(st.st_dev);
    attributes.inode = static_cast<std::uint64_t>(st.st_ino);
    return attributes;
}

// Names come in readdir's order without "." and ".."; a name that is not valid UTF-8 is dropped
// silently instead of failing the listing.
std::expected<std::vector<std::string>, std::error_code> list_folder_utf8(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return failed();
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first to tell
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failed();
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!is_valid_utf8(name)) continue;
        names.emplace_back(name);
    }
}

// lstat, so a link at `path` yields the link's own identity, not its target's.
std::expected<FileIdentity, std::error_code> identity_not_following_links(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failed();
    return identity_of(st);
}

std::expected<void, std::error_code> create_hard_link(const std::filesystem::path& existing,
                                                      const std::filesystem::path& link) {
    // No AT_SYMLINK_FOLLOW: a link at `existing` gets a second name itself.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) return failed();
    return {};
}

// Renaming or removing an entry needs write and search access to its folder.
std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    // A bare name has an empty parent, which stands for the working folder.
    if (folder.empty()) folder = ".";
    // AT_EACCESS checks with the effective ids, the ones the later rename or unlink runs under.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return failed();
    return {};
}

// True for a regular file or a link to anything, false when nothing is there; a folder gives
// EISDIR and any other kind the not-regular code.
std::expected<bool, std::error_code> file_or_link_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return failed();
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::unexpected(not_a_regular_file());
    return true;
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return failed();
    return {};
}

std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& folder) {
    if (::rmdir(folder.c_str()) != 0) return failed();
    return {};
}

// The whole source is read into memory first; only the first *size bytes are written, since the
// buffer may be larger than the file.
std::expected<void, std::error_code> copy_file_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
    std::vector<std::uint8_t> bytes;
    auto size = read_file_into(from, bytes);
    if (!size) return std::unexpected(size.error());
    return write_file(to, std::span(bytes).first(*size));
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes) {
    // Mode 0666 is narrowed by the umask; a link at the name is replaced, never written through.
    const int fd = posix::create_new_file(path.c_str(), 0666);
    if (fd < 0) return failed();
    FdCloser closer{fd};
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an empty
    // span still leaves an empty file behind.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    // A failed close can be the first report of a failed write.
    closer.fd = -1;
    // Closed by hand so the result can be checked, with the closer disarmed first so nothing is
    // closed twice. EINTR is not retried, as a second close could hit a descriptor reused
    // meanwhile.
    if (::close(fd) != 0 && errno != EINTR) return failed();
    return {};
}

// Fails with EFBIG once the recorded size or the bytes read pass max_bytes; a file of exactly
// max_bytes is accepted.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = ReadOnlyFile::open(path, ReadPattern::Sequential);
    if (!file) return std::unexpected(file.error());
    const std::unexpected too_large(std::error_code(EFBIG, std::system_category()));
    std::string contents;
    if (auto size = file->size(); size) {
        if (*size > max_bytes) return too_large;
        contents.reserve(static_cast<std::size_t>(*size));
    }
    std::uint8_t buffer[65536];
    for (;;) {
        auto got = file->read(buffer);
        if (!got) return std::unexpected(got.error());
        // A read of 0 is the end. The check below subtracts instead of adding so it cannot
        // overflow: with max 100, 90 held and 20 got, 20 > 10 fails.
        if (*got == 0) return contents;
        // The file may have grown since its size was taken.
        if (*got > max_bytes - contents.size()) return too_large;
        contents.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

// Returns the count of bytes read; the buffer may be longer than that, and a buffer already large
// enough is reused without being cleared.
std::expected<std::size_t, std::error_code> read_file_into(const std::filesystem::path& path,
                                                           std::vector<std::uint8_t>& buffer, Accepting accepting) {
    auto file = ReadOnlyFile::open(path, ReadPattern::Sequential, accepting);
    if (!file) return std::unexpected(file.error());
    try {
        // One byte more than the size shows the end without growing; the size
        // is only a hint, as the file may change while it is read.
        const auto size = file->size();
        // For a 10-byte file this asks for 11: the first read fills 10, the next returns 0, and
        // the buffer never doubles.
        const std::size_t wanted = size ? static_cast<std::size_t>(*size) + 1 : 65536;
        if (buffer.size() < wanted) {
            buffer = {};  // the old buffer goes before the larger one is made
            buffer = zeroed_buffer(wanted);
        }
        std::size_t filled = 0;
        for (;;) {
            auto got = file->read(std::span(buffer).subspan(filled));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return filled;
            filled += *got;
            // Growing when full keeps room for the next read, since a read into an empty span
            // would return 0 and pass for the end.
            if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        }
    } catch (const std::bad_alloc&) {
        // Both allocation failures, from zeroed_buffer or resize, come out as ENOMEM.
        return std::unexpected(std::error_code(ENOMEM, std::system_category()));
    } catch (const std::length_error&) {
        return std::unexpected(std::error_code(ENOMEM, std::system_category()));
    }
}

std::expected<ReadOnlyFile, std::error_code> ReadOnlyFile::open(const std::filesystem::path& path,
                                                                ReadPattern pattern, Accepting accepting) {
    // Not blocking where only files are taken: opening a FIFO would otherwise
    // wait for a writer. For a file the flag changes nothing, so it stays set.
    const int blocking = accepting == Accepting::FilesOnly ? O_NONBLOCK : 0;
    // The kind is checked with fstat on the opened descriptor, so the check and the later reads
    // concern the same file even if the name is replaced between them; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | blocking | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed();
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed();
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    // FIFOs are taken only under FifosToo; devices, sockets and other kinds get the not-regular
    // code.
    const bool taken = S_ISREG(st.st_mode) || (accepting == Accepting::FifosToo && S_ISFIFO(st.st_mode));
    if (!taken) return std::unexpected(not_a_regular_file());
    // Only a hint: the read-ahead it asks for is worth having, its failure is not worth reporting.
    if (pattern == ReadPattern::Sequential && static_cast<std::uint64_t>(st.st_size) >= sequential_hint_size)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Disarming the closer hands the descriptor to the ReadOnlyFile.
    closer.fd = -1;
    return ReadOnlyFile(fd, identity_of(st));
}

// The moved-from object keeps -1, so its destructor closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), identity_(other.identity_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        identity_ = other.identity_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Answered from the fstat taken at open, so it does not follow a file that grows later.
std::expected<std::uint64_t, std::error_code> ReadOnlyFile::size() const { return identity_.size; }

std::expected<FileIdentity, std::error_code> ReadOnlyFile::identity() const { return identity_; }

// One read, which may return fewer bytes than the buffer holds and 0 at the end; EINTR is retried.
std::expected<std::size_t, std::error_code> ReadOnlyFile::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return failed();
    }
}

// pread leaves the file offset alone, so this mixes with read(). A 0 before the buffer is full
// means an early end: a 10-byte file, offset 8 and 4 bytes reads 2, then 0, and fails.
std::expected<void, std::error_code> ReadOnlyFile::read_exact_at(std::uint64_t offset,
                                                                 std::span<std::uint8_t> buffer) const {
    while (!buffer.empty()) {
        const ssize_t got =
            ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        if (got == 0) return std::unexpected(unexpected_end_of_file());
        buffer = buffer.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace mb::platform
