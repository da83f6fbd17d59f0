#include "platform/streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.hpp"

namespace mb::platform {
namespace {

// Whether `stream` is open on the null device.
bool on_null_device(int stream) {
    struct stat seen {};
    struct stat null_device {};
    return ::fstat(stream, &seen) == 0 && ::stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(seen.st_mode) && seen.st_rdev == null_device.st_rdev;
}

// In a child started without the streams in `closed`: 0 when they are taken
// by the null device and a file opened afterwards gets a number of its own.
int exit_code_without_streams(std::initializer_list<int> closed, const std::filesystem::path& file) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (const int stream : closed) ::close(stream);
        keep_standard_streams_open();
        for (const int stream : closed)
            if (!on_null_device(stream)) ::_exit(1);
        const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::_exit(opened > STDERR_FILENO ? 0 : 2);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(StandardStreams, ThoseTheProcessLacksGoToTheNullDeviceAndNoFileTakesTheirNumber) {
    test::ScratchFolder scratch;
    EXPECT_EQ(exit_code_without_streams({STDOUT_FILENO}, scratch / "a"), 0);
    EXPECT_EQ(exit_code_without_streams({STDOUT_FILENO, STDERR_FILENO}, scratch / "b"), 0);
    EXPECT_EQ(exit_code_without_streams({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, scratch / "c"), 0);
    EXPECT_EQ(exit_code_without_streams({STDIN_FILENO, STDERR_FILENO}, scratch / "d"), 0);
}

}  // namespace
}  // namespace mb::platform
