#pragma once
// Runs a program to completion with captured output, for end-to-end tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mb::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Where a standard stream of the program goes.
enum class Destination : std::uint8_t {
    Captured,    // read back into the result
    // A pipe whose reader has gone; the program starts with SIGPIPE's
    // default, as from a shell: `... | true`.
    ReaderGone,
    FullDevice,  // /dev/full, where every write fails
    Closed,      // not open at all: `2>&-`
};

struct RunOptions {
    std::filesystem::path working_dir;          // empty: the test's own
    std::map<std::string, std::string> env;     // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;
    Destination out = Destination::Captured;
    Destination err = Destination::Captured;
};

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace mb::test
