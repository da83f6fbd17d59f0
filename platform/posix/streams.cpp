#include "platform/streams.hpp"

#include <csignal>

namespace mb::platform {

void keep_running_on_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace mb::platform
