#pragma once
// What the launcher needs of processes and of the running program.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mb::platform {

// The running executable's full path, when the system can tell it: the name
// it was started from, also once another file has been moved to that name.
std::optional<std::filesystem::path> executable_path();

// A path that opens the running program's own file, whatever name it has now.
std::filesystem::path running_program_file();

// Ends the process with `exit_code` once the standard streams are flushed. No
// exit handler or static destructor runs: threads still at work end where they
// stand instead of meeting libraries that tear themselves down under them.
[[noreturn]] void end_process(int exit_code);

// One hardening step that could not be applied: its name and the system error text.
struct HardeningFailure {
    std::string step;
    std::string error;
};

// Limits where libraries may load from and turns off extension points. On
// systems without such switches every step succeeds without change.
std::vector<HardeningFailure> apply_hardening();

}  // namespace mb::platform
