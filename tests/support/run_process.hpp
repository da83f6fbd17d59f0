#pragma once
// Runs a program to completion with captured output, for end-to-end tests.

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

struct RunOptions {
    std::filesystem::path working_dir;          // empty: the test's own
    std::map<std::string, std::string> env;     // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;
    // Standard output and error go to a pipe whose reader has gone, and the
    // program starts with SIGPIPE's default, as from a shell: `... 2>&1 | true`.
    bool reader_gone = false;
};

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace mb::test
