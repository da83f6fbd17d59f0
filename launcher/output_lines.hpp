#pragma once
// Lines for standard output and standard error. A launcher started without a
// console, or whose reader went away, loses its lines silently: a failed write
// never changes what the run does or the exit code it returns.

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace mb {

// Writes `text` and "\n", then flushes, so that lines reach a pipe in order
// even when another process shares the stream. Errors are ignored.
void write_output_line(std::FILE* stream, std::string_view text);

// A system error as "<message> (os error <number>)", the way an I/O cause shows.
std::string describe_system_error(const std::error_code& error);

}  // namespace mb
