#pragma once
// The program's own entry: hardening, the command line, then one mode.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "launcher/command_line.hpp"
#include "platform/process.hpp"

namespace mb {

struct JobContext;

// Runs the window for the given options, handing the job context on to the
// worker, and returns the exit code. The window lives in its own library above
// this one, so the entry receives it.
using WindowRunner = std::function<std::uint8_t(const CommandLineOptions&, JobContext)>;

// The process's first step, before any library is in use. Threads may still be
// at work when the process ends (the clean-up thread, the window's worker), so
// OpenSSL is started without its clean-up at exit: an exit that bypasses
// platform::end_process (a library calling exit(), as Xlib does when its display
// goes away) must not free what such a thread is hashing with. A standard
// stream the process was started without is opened on the null device, so the
// console lines never land in a file of the install, and a write to a pipe
// whose reader has gone fails instead of ending the process. Which signals the
// caller ignores is noted first: they stay ignored here and in every program
// the launcher starts. `argc` and `argv` are main's: with the process's own
// command line they tell how the dynamic loader, when that ran the launcher,
// was started, for the launchers this one starts.
void start_process(int argc, const char* const* argv);

// `argv` is the whole command line, the program's own path first. The value
// is the exit code, or after a restart the signal that ended the restarted
// launcher, for the process to end by.
platform::ProcessEnd launcher_main(std::span<const std::string> argv, const WindowRunner& run_window);

}  // namespace mb
