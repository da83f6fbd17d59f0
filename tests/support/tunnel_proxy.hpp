#pragma once
// A proxy on 127.0.0.1 that answers CONNECT and relays the bytes of the
// tunnel both ways, one connection at a time, as an https request through a
// proxy goes.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.hpp"

namespace mb::test {

class TunnelProxy {
public:
    TunnelProxy();
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    std::string url() const;                 // "http://127.0.0.1:<port>"
    std::vector<std::string> tunnels() const;  // the "host:port" of each CONNECT, in order

private:
    void serve();
    void relay(int client);

    LoopbackListener listener_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> tunnels_;
};

}  // namespace mb::test
