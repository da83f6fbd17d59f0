#pragma once
// The program's own entry: hardening, the command line, then one mode.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "launcher/command_line.hpp"

namespace mb {

struct JobContext;

// Runs the window for the given options, handing the job context on to the
// worker, and returns the exit code. The window lives in its own library above
// this one, so the entry receives it.
using WindowRunner = std::function<std::uint8_t(const CommandLineOptions&, JobContext)>;

// `argv` is the whole command line, the program's own path first.
std::uint8_t launcher_main(std::span<const std::string> argv, const WindowRunner& run_window);

}  // namespace mb
