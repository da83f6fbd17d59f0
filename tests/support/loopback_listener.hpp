#pragma once
// A listening socket on 127.0.0.1, with a pipe that tells the thread serving
// it to stop: the ground of the small hand-written test servers.

#include <cstdint>

namespace mb::test {

class LoopbackListener {
public:
    LoopbackListener();  // throws when no socket can be had
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return listener_; }
    std::uint16_t port() const { return port_; }
    // Readable once stop() was called; poll it beside the sockets.
    int stop_fd() const { return wake_[0]; }
    void stop();

private:
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
};

}  // namespace mb::test
