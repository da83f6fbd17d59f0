// The built executable's answers to bad command lines, as a user sees them.

#include <gtest/gtest.h>

#include "launcher/command_line.hpp"
#include "tests/support/run_process.hpp"

namespace mb {
namespace {

// Every bad command line must exit with code 2, print its error line and then the usage line on
// standard error, and print nothing on standard output.
TEST(LauncherExecutable, OptionErrorsPrintUsageAndExitTwo) {
    const std::string usage(usage_line);
    // An empty argument is reported as an unknown option with nothing after the space, "--feed=x"
    // is not split at '=', and "--feed" as the last word has no value to take.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option --bogus\n" + usage + "\n"},
        {{"--check", "--feed"}, "--feed needs a value\n" + usage + "\n"},
        {{""}, "unknown option \n" + usage + "\n"},
        {{"--feed=x"}, "unknown option --feed=x\n" + usage + "\n"},
    };
    for (const auto& [args, expected] : cases) {
        // The built executable goes first as the program, with the case's arguments after it.
        std::vector<std::string> argv{MB_LAUNCHER_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = test::run_process(argv);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace mb
