#include "launcher/folder_prep.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "brondal-patch/file_ops.hpp"
#include "launcher/output_lines.hpp"
#include "launcher/self_update.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/thread.hpp"

namespace mb {

std::vector<std::string> acl_grant_arguments(std::string_view folder) {
    // "--" ends the options, so a folder whose name starts with '-' stays a folder.
    return {"-m", "g:users:rwX,d:g:users:rwX", "--", std::string(folder)};
}

std::uint8_t prepare_folder(std::string_view folder) { return prepare_folder_with(folder, acl_tool); }

std::uint8_t prepare_folder_with(std::string_view folder, const std::filesystem::path& tool, std::FILE* err) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    if (ec) {
        write_output_line(err, fmt::format("{}: {}", folder, describe_system_error(ec)));
        return 1;
    }

    platform::ProcessSpec spec;
    spec.program = tool;
    spec.arguments = acl_grant_arguments(folder);
    const auto code = platform::spawn_and_wait(spec);
    if (!code) {
        write_output_line(err, fmt::format("setfacl: {}", describe_system_error(code.error())));
        return 1;
    }
    if (*code != 0) {
        write_output_line(err, fmt::format("setfacl refused {}", folder));
        return 1;
    }
    return 0;
}

std::shared_future<void> start_remove_original_thread(std::string path) {
    std::promise<void> ended;
    auto waiter = ended.get_future().share();
    // Nothing depends on the clean-up: a thread that cannot start leaves the
    // file, and the promise it would have kept, dropped with it, readies the waiter.
    (void)platform::start_detached_thread("", [path = std::move(path), ended = std::move(ended)]() mutable {
        remove_original_copy(std::filesystem::path(path));
        ended.set_value();
    });
    return waiter;
}

void remove_original_copy(const std::filesystem::path& path) {
    const auto executable = platform::executable_path();
    if (!executable) return;
    // The running program's own bytes: a self-update may put the new build at
    // the executable's path while this thread still works.
    remove_copy_of_executable(path, *executable, {}, platform::running_program_file().value_or(""));
}

bool remove_copy_of_executable(const std::filesystem::path& path, const std::filesystem::path& executable,
                               RemovalAttempts attempts, const std::filesystem::path& running_file) {
    const auto& bytes_of_running = running_file.empty() ? executable : running_file;
    if (path == executable) return false;
    // Another spelling of the same file (relative, through a link) is the running file too.
    std::error_code ec;
    if (std::filesystem::equivalent(path, executable, ec)) return false;
    if (!running_file.empty() && std::filesystem::equivalent(path, running_file, ec)) return false;

    const auto copy = hash_file_sha256(path);
    const auto running = hash_file_sha256(bytes_of_running);
    if (!copy || !running || *copy != *running) return false;

    for (int attempt = 1; attempt <= attempts.count; ++attempt) {
        const bool removed = std::filesystem::remove(path, ec);
        if (!ec) return removed;
        if (attempt < attempts.count) std::this_thread::sleep_for(attempts.pause);
    }
    return false;
}

void remove_old_executable() {
    if (const auto executable = platform::executable_path()) remove_old_executable_beside(*executable);
}

void remove_old_executable_beside(const std::filesystem::path& executable) {
    const auto old_file = launcher_companion(executable, "old");
    // A launcher started as the "old" file itself would delete itself.
    if (old_file == executable) return;
    std::error_code ignored;
    std::filesystem::remove(old_file, ignored);
}

}  // namespace mb
