/*
 * Runs a bare HTTP server on its own thread that answers each request head with a fixed 200 and
 * never closes a connection itself, only noting when the client does. The serve loop polls the
 * stop pipe, the listening socket and each open connection, and publishes counters and close times
 * under mutex_ for the getters and wait_for_close. Each close is timed from the last answer sent
 * on it, or from its accept if none was sent.
 */
#include "tests/support/keep_alive_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace mb::test {

KeepAliveServer::KeepAliveServer() { thread_ = std::thread([this] { serve(); }); }

// stop() makes the serve loop leave and close what is still open; join waits for that before
// listener_ closes its descriptors.
KeepAliveServer::~KeepAliveServer() {
    listener_.stop();
    thread_.join();
}

std::string KeepAliveServer::url() const { return fmt::format("http://127.0.0.1:{}/a", listener_.port()); }

std::optional<KeepAliveServer::Clock::duration> KeepAliveServer::wait_for_close(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    // closes_taken_ advances once per reported close, so each close is handed out once and in the
    // order it happened.
    if (!closed_cv_.wait_for(lock, limit, [this] { return closes_.size() > closes_taken_; })) return std::nullopt;
    return closes_[closes_taken_++];
}

int KeepAliveServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int KeepAliveServer::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

int KeepAliveServer::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void KeepAliveServer::serve() {
    static constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::vector<Connection> open;
    while (true) {
        std::vector<pollfd> watched{{listener_.stop_fd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        for (const auto& c : open) watched.push_back({c.fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents) break;
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                open.push_back({fd, {}, Clock::now()});
                std::lock_guard lock(mutex_);
                ++connections_;
                ++open_;
            }
        }
        // Walk the connections polled this round; those accepted just now come after them.
        for (std::size_t i = watched.size() - 2; i-- > 0;) {
            if (!watched[i + 2].revents) continue;
            Connection& c = open[i];
            char buffer[4096];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close by the client and a negative value a failed read; both end
            // the connection and record its idle time.
            if (got <= 0) {
                const auto idle = Clock::now() - c.last_answer;
                ::close(c.fd);
                // The walk runs from the last index down, so erasing slot i leaves every slot
                // still to visit at the same index as its entry in watched.
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                std::lock_guard lock(mutex_);
                closes_.push_back(idle);
                --open_;
                closed_cv_.notify_all();
                continue;
            }
            c.pending.append(buffer, static_cast<std::size_t>(got));
            // Each blank line ending a request head earns one answer, so two pipelined requests
            // read together get two answers; what follows the last head waits in pending for more
            // bytes.
            for (auto end = c.pending.find("\r\n\r\n"); end != std::string::npos; end = c.pending.find("\r\n\r\n")) {
                c.pending.erase(0, end + 4);
                {
                    // Counted and timed before it is sent: the client may read the
                    // answer, ask for the count and start its idle time before this
                    // thread runs again.
                    std::lock_guard lock(mutex_);
                    ++answers_;
                }
                c.last_answer = Clock::now();
                ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }
    for (const auto& c : open) ::close(c.fd);
}

}  // namespace mb::test
