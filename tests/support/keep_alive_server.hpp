#pragma once
// An HTTP server on 127.0.0.1 that answers every request with a two-byte body
// and keeps each connection open for as long as the client does, so that a
// test sees when the client lets a connection go.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.hpp"

namespace mb::test {

class KeepAliveServer {
public:
    using Clock = std::chrono::steady_clock;

    KeepAliveServer();
    ~KeepAliveServer();
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    std::string url() const;

    // Waits at most `limit` for the client to close a connection, the next
    // one not reported before; gives the time from the last answer sent on it
    // to its close.
    std::optional<Clock::duration> wait_for_close(Clock::duration limit);

    int connections() const;  // accepted so far
    int answers() const;      // sent so far
    int open_connections() const;

private:
    struct Connection {
        int fd;
        std::string pending;
        Clock::time_point last_answer;
    };

    void serve();

    LoopbackListener listener_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable closed_cv_;
    std::vector<Clock::duration> closes_;  // idle time of each connection the client closed, in order
    std::size_t closes_taken_ = 0;
    int connections_ = 0;
    int answers_ = 0;
    int open_ = 0;
};

}  // namespace mb::test
