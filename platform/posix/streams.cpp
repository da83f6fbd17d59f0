#include "platform/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace mb::platform {

void keep_running_on_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void keep_standard_streams_open() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, as every lower one is open.
        const int null_device = ::open("/dev/null", O_RDWR);
        if (null_device != -1 && null_device != stream) ::close(null_device);
    }
}

}  // namespace mb::platform
