#include "platform/process.hpp"
#include "platform/loader_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <string>

namespace mb::platform {

namespace {

// The file the system started: the program itself, or the dynamic loader
// when the program was handed to it (as it is to run one from a noexec mount).
constexpr const char* started_file = "/proc/self/exe";

// Once the file a name stood for is gone from it (another file renamed onto
// it), the system shows the name with this mark.
constexpr std::string_view replaced_mark = " (deleted)";

// The system hands a program that names an interpreter that interpreter's
// load address; the loader started by its own name has none. The launcher is
// linked dynamically, so it always has one when the system started it itself.
bool started_through_loader() { return ::getauxval(AT_BASE) == 0; }

// A link's target as raw bytes: any byte a name may hold, unescaped.
std::optional<std::string> link_text(const char* link) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link, text.data(), text.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// The entry of /proc/self/map_files for the mapping that holds this code,
// whose link names the launcher's file whoever loaded it. Only the address
// range comes from /proc/self/maps: the names there are escaped. Reading the
// link needs no privilege; following it does.
std::optional<std::string> code_mapping_entry() {
    const auto here = reinterpret_cast<std::uintptr_t>(&code_mapping_entry);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::uintmax_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%jx-%jx", &start, &end) != 2) continue;
        if (here < start || here >= end) continue;
        char entry[64];
        std::snprintf(entry, sizeof entry, "/proc/self/map_files/%jx-%jx", start, end);
        return std::string(entry);
    }
    return std::nullopt;
}

// The launcher file's name as the system shows it now (renames followed),
// with the mark when the file is no longer at that name.
std::optional<std::string> shown_name() {
    if (!started_through_loader()) return link_text(started_file);
    const auto entry = code_mapping_entry();
    if (!entry) return std::nullopt;
    return link_text(entry->c_str());
}

// Both looked at with stat(2), so both in the same file system's view.
bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Started through the loader, the system offers no link that opens the
// launcher's file to a process without privileges, so one is taken as the
// process starts: a descriptor on the file its name gives, kept when the name
// still gives it afterwards. A name with the replaced mark is taken as it
// stands: at start the file is all but surely still there, named so.
// -1 when it could not be had.
int held_descriptor() {
    static const int descriptor = [] {
        const auto name = shown_name();
        if (!name) return -1;
        const int fd = ::open(name->c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return -1;
        if (shown_name() != name) {
            ::close(fd);
            return -1;
        }
        return fd;
    }();
    return descriptor;
}

// A path that opens the running launcher file, whatever its name is now.
std::optional<std::string> running_handle() {
    if (!started_through_loader()) return std::string(started_file);
    const int fd = held_descriptor();
    if (fd < 0) return std::nullopt;
    return "/proc/self/fd/" + std::to_string(fd);
}

// The name without the mark, unless the running file itself bears it.
std::string without_replaced_mark(std::string name, const std::optional<std::string>& running) {
    if (!name.ends_with(replaced_mark)) return name;
    if (running && same_file(name.c_str(), running->c_str())) return name;
    name.resize(name.size() - replaced_mark.size());
    return name;
}

// Whether the two lie on one mount: the mount's id where the system gives it
// (a file system's files may show other device numbers than its folders, as
// overlayfs over layers on several drives does), else the device number.
bool on_one_mount(const char* a, const char* b) {
    struct statx first {};
    struct statx second {};
    if (::statx(AT_FDCWD, a, 0, STATX_MNT_ID, &first) != 0 || ::statx(AT_FDCWD, b, 0, STATX_MNT_ID, &second) != 0)
        return false;
    if ((first.stx_mask & second.stx_mask & STATX_MNT_ID) != 0) return first.stx_mnt_id == second.stx_mnt_id;
    return first.stx_dev_major == second.stx_dev_major && first.stx_dev_minor == second.stx_dev_minor;
}

// Whether the running file lies on a mount of this process's file tree: the
// mount its root folder lies on, or one listed in mountinfo. The list holds
// only the mounts reached from that root, which leaves out the root's own
// mount in a chroot whose root is an ordinary folder. A memory file's mount
// and one taken out of the tree are neither, and so the name shown for such a
// file is not even looked up.
bool on_a_mount_of_the_tree(const char* running) {
    struct statx info {};
    if (::statx(AT_FDCWD, running, 0, STATX_MNT_ID, &info) != 0) return false;
    // A system that cannot tell leaves it to the name.
    if ((info.stx_mask & STATX_MNT_ID) == 0) return true;
    struct statx root {};
    if (::statx(AT_FDCWD, "/proc/self/root", 0, STATX_MNT_ID, &root) == 0 && (root.stx_mask & STATX_MNT_ID) != 0 &&
        root.stx_mnt_id == info.stx_mnt_id)
        return true;
    std::ifstream mounts("/proc/self/mountinfo");
    if (!mounts) return true;
    std::uint64_t id = 0;
    std::string rest;
    while (mounts >> id && std::getline(mounts, rest))
        if (id == info.stx_mnt_id) return true;
    return false;
}

// The name the system shows stands for the launcher's file when that file is
// there now, or when the folder it names still holds the place the file was
// removed or replaced from. A memory file ("/memfd:NAME (deleted)") and a
// file on a mount taken out of the file tree are shown under names whose
// folders are elsewhere: they have no folder of their own.
std::optional<std::string> launcher_name(std::string name, const std::optional<std::string>& running) {
    if (!running || !on_a_mount_of_the_tree(running->c_str())) return std::nullopt;
    name = without_replaced_mark(std::move(name), running);
    if (same_file(name.c_str(), running->c_str())) return name;
    const auto folder = std::filesystem::path(name).parent_path();
    if (folder.empty() || !on_one_mount(folder.c_str(), running->c_str())) return std::nullopt;
    return name;
}

// How the loader was started, read as the process starts.
std::optional<LoaderStart>& noted_loader_start() {
    static std::optional<LoaderStart> start;
    return start;
}

// The process's whole command line as the system keeps it: the loader's part
// too, which the loader took out of what main() receives.
std::vector<std::string> system_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> line;
    std::string argument;
    while (std::getline(file, argument, '\0')) line.push_back(argument);
    return line;
}

std::filesystem::path working_folder() {
    std::error_code ec;
    auto folder = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : folder;
}

}  // namespace

void note_running_program(int argc, const char* const* argv) {
    if (!started_through_loader()) return;
    (void)held_descriptor();
    const auto loader = link_text(started_file);
    if (!loader) return;
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto command_line = system_command_line();
    LoaderStart start{.loader = without_replaced_mark(*loader, std::string(started_file)),
                      // Should the two not fit, the loader alone still starts the program.
                      .options = loader_options(command_line, arguments).value_or(std::vector<std::string>{}),
                      .working_folder = working_folder()};
    noted_loader_start() = std::move(start);
}

std::optional<std::filesystem::path> executable_path() {
    auto name = shown_name();
    if (!name) return std::nullopt;
    auto launcher = launcher_name(std::move(*name), running_handle());
    if (!launcher) return std::nullopt;
    return std::filesystem::path(std::move(*launcher));
}

std::optional<std::filesystem::path> running_program_file() {
    auto handle = running_handle();
    if (!handle) return std::nullopt;
    return std::filesystem::path(std::move(*handle));
}

std::optional<LoaderStart> loader_start() { return noted_loader_start(); }

void end_process(int exit_code) {
    std::fflush(nullptr);
    ::_exit(exit_code);
}

void end_process(ProcessEnd end) {
    std::fflush(nullptr);
    if (end.signal > 0) {
        // The signal's own end, as a caller without the restart would see it;
        // the core it may dump belongs to the process that met the fault.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(end.signal, &by_default, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, end.signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(end.signal);
    }
    // A signal whose default is not to end a process.
    ::_exit(end.exit_code);
}

// Library search order and image-load policies are Windows facilities; the
// dynamic loader here takes its paths from the binary and the system only.
std::vector<HardeningFailure> apply_hardening() { return {}; }

}  // namespace mb::platform
