#pragma once
// What the launcher needs of processes and of the running program.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mb::platform {

// The full path of the file that holds the launcher's own code, when the
// system can tell it, as raw bytes: the name it was started from, also once
// another file has been moved to that name or the file was removed. Never the
// dynamic loader that may have been started in its place, and nothing for a
// file that no name in a folder reaches (a memory file, a file on a mount no
// longer in the file tree).
std::optional<std::filesystem::path> executable_path();

// A path that opens the running program's own file, whatever name it has now;
// nothing when the system cannot show that file.
std::optional<std::filesystem::path> running_program_file();

// The dynamic loader, when it was started with the program as its argument
// (the way to run a program from a mount that forbids running files, or one
// without its execute bit, or with libraries of a bundle), and how.
struct LoaderStart {
    std::filesystem::path loader{};
    // The options it was given before the program's path, as given.
    std::vector<std::string> options{};
    // The working folder it was started in, which relative paths in its
    // options are taken from; empty when unknown.
    std::filesystem::path working_folder{};
};
std::optional<LoaderStart> loader_start();

// Takes hold of the running program's file while its name still gives it,
// and of how it was started. Called first thing at start, with main's
// arguments, before another launcher could replace the file.
void note_running_program(int argc, const char* const* argv);

// How the process ends: with an exit code, or by a signal that another
// process in its place ended by, so that its caller sees that end.
struct ProcessEnd {
    ProcessEnd(unsigned char code) : exit_code(code) {}  // NOLINT: an exit code is a process end
    ProcessEnd(unsigned char code, int by_signal) : exit_code(code), signal(by_signal) {}
    unsigned char exit_code = 0;
    int signal = 0;  // 0: ends with exit_code
};

// Ends the process with `exit_code` once the standard streams are flushed. No
// exit handler or static destructor runs: threads still at work end where they
// stand instead of meeting libraries that tear themselves down under them.
[[noreturn]] void end_process(int exit_code);

// The same, ending by `end.signal` when one is set (its default action,
// without a core), and with `end.exit_code` should that signal not end it.
[[noreturn]] void end_process(ProcessEnd end);

// One hardening step that could not be applied: its name and the system error text.
struct HardeningFailure {
    std::string step;
    std::string error;
};

// Limits where libraries may load from and turns off extension points. On
// systems without such switches every step succeeds without change.
std::vector<HardeningFailure> apply_hardening();

}  // namespace mb::platform
