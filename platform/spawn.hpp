#pragma once
// Starting other programs: always with an argument vector, never through a
// shell, so no argument can change what is run. A started program has the
// signals the caller of this process ignored ignored too, and blocked those
// it blocked (signals.hpp); every other signal has its default handling.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace mb::platform {

struct ProcessSpec {
    // Run as given; a relative path is taken from the caller's working folder.
    std::filesystem::path program{};
    // The arguments after the program's own name.
    std::vector<std::string> arguments{};
    // Empty: the caller's own working folder.
    std::filesystem::path working_folder{};
    // Set on top of the caller's own environment (replacing a variable of the same name).
    std::vector<std::pair<std::string, std::string>> environment{};
    // Look a bare program name (no '/') up in PATH, as a user's tools are.
    bool search_path = false;
};

// A start of the launcher file `launcher` (this program, its new build or a
// copy of it) made the way this process was started: through the dynamic
// loader when that ran it, with the options it was given (loader_command.hpp),
// so that it starts where this one could, from any working folder.
ProcessSpec launcher_start(const std::filesystem::path& launcher, std::vector<std::string> arguments);

// Starts the program with the standard streams inherited and returns once it
// runs; nobody waits for it and its exit is never observed. The error is why
// it could not be started (a missing program, a missing working folder, ...).
std::expected<void, std::error_code> spawn_detached(const ProcessSpec& spec);

// Starts the program with the standard streams inherited and waits for it.
// The value is its exit code, or 128 + the signal number when a signal ended it.
std::expected<int, std::error_code> spawn_and_wait(const ProcessSpec& spec);

// Starts the program to run in this process's place and waits for it. Its
// end is an exit code, or 128 + the signal number with that signal when a
// signal ended it. SIGINT, SIGTERM and SIGHUP sent to this process meanwhile
// are passed on to it, unless the caller ignores them, and it is killed when
// this process ends, killed outright included. The calling thread must live
// until the process ends (the system ties the child to the thread that
// started it); one such start at a time.
std::expected<ProcessEnd, std::error_code> spawn_stand_in_and_wait(const ProcessSpec& spec);

// Release files carry no mode bits, so an installed program arrives without
// permission to run. Adds execute permission wherever read permission is set;
// a file that is missing or not ours is left as it is (starting it reports why).
void allow_running(const std::filesystem::path& program);

struct ProcessOutput {
    int exit_code = 0;  // as spawn_and_wait gives it
    std::string out{};  // everything the program wrote to standard output
};

// Like spawn_and_wait, with the program's standard output read into memory.
std::expected<ProcessOutput, std::error_code> spawn_and_read_output(const ProcessSpec& spec);

}  // namespace mb::platform
