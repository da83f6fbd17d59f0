#pragma once
// Start-up duties that serve the launcher's own moves on disk: preparing an
// install folder the user may not write, removing the launcher file a first
// install copied from, and removing the file a self-update left behind.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace mb {

// The tool that grants the users group its rights, at a fixed place: this
// runs elevated, so nothing of the environment chooses what is started.
inline constexpr std::string_view acl_tool = "/usr/bin/setfacl";

// What the tool is given: modify rights (rwX) for the users group on the
// folder and, as the default for everything created in it later, the same.
std::vector<std::string> acl_grant_arguments(std::string_view folder);

// --prepare-folder: creates the folder with its parents and grants the rights;
// 0, or 1 after printing why not.
std::uint8_t prepare_folder(std::string_view folder);

// The same with another tool in place of acl_tool (tests use a stand-in).
std::uint8_t prepare_folder_with(std::string_view folder, const std::filesystem::path& tool,
                                 std::FILE* err = stderr);

// --remove-original: removes `path` on a thread of its own. The start-up does
// not wait for it; a launcher that replaced itself waits before it ends (the
// restarted build, other bytes than the copy's, would never remove it). The
// value is ready once the thread has ended or could not start.
std::shared_future<void> start_remove_original_thread(std::string path);

// The thread's body: removes `path` only when it is a byte-identical copy of
// the running program (the build this process started as, whatever a
// self-update has put at its path since) and not the running file itself. Silent.
void remove_original_copy(const std::filesystem::path& path);

struct RemovalAttempts {
    int count = 40;
    std::chrono::milliseconds pause{250};
};

// The same against a given running executable, whose bytes are read from
// `running_file` (empty: from `executable`); true when the copy was removed.
bool remove_copy_of_executable(const std::filesystem::path& path, const std::filesystem::path& executable,
                               RemovalAttempts attempts = {}, const std::filesystem::path& running_file = {});

// Removes the "old" file a self-update left beside the running executable;
// every failure, a missing file included, is ignored.
void remove_old_executable();
void remove_old_executable_beside(const std::filesystem::path& executable);

}  // namespace mb
