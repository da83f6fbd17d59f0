#include "tests/support/tunnel_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace mb::test {

namespace {

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

int connect_to_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

// Started in the body, after every member is constructed, since serve reads listener_ at once.
TunnelProxy::TunnelProxy() { thread_ = std::thread([this] { serve(); }); }

TunnelProxy::~TunnelProxy() {
    listener_.stop();
    thread_.join();
}

std::string TunnelProxy::url() const { return fmt::format("http://127.0.0.1:{}", listener_.port()); }

std::vector<std::string> TunnelProxy::tunnels() const {
    std::lock_guard lock(mutex_);
    return tunnels_;
}

void TunnelProxy::serve() {
    while (true) {
        pollfd watched[] = {{listener_.stop_fd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        // Stopping takes precedence over a waiting client.
        if (watched[0].revents) return;
        const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Clients are handled in turn: the next accept waits until relay returns.
        relay(client);
        ::close(client);
    }
}

// Reads "CONNECT 127.0.0.1:<port> ...", opens the tunnel and relays until
// either side closes or the proxy stops.
void TunnelProxy::relay(int client) {
    std::string request;
    char buffer[16384];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string_view line(request.data(), request.find("\r\n"));
    constexpr std::string_view verb = "CONNECT ";
    const auto target = line.starts_with(verb) ? line.substr(verb.size(), line.find(' ', verb.size()) - verb.size())
                                               : std::string_view();
    const auto colon = target.rfind(':');
    std::uint16_t port = 0;
    const bool parsed = colon != std::string_view::npos &&
                        std::from_chars(target.data() + colon + 1, target.data() + target.size(), port).ec == std::errc();
    {
        std::lock_guard lock(mutex_);
        // The target is recorded before connecting, so a failed or unparsable request still shows
        // in tunnels().
        tunnels_.emplace_back(target);
    }
    const int server = parsed ? connect_to_loopback(port) : -1;
    if (server < 0) {
        send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        send_all(server, std::string_view(request).substr(request.find("\r\n\r\n") + 4))) {
        while (true) {
            pollfd watched[] = {{listener_.stop_fd(), POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(watched, 3, -1) < 0) continue;
            if (watched[0].revents) break;
            // When both sides are readable, the client is served first and the server waits for
            // the next poll.
            const int from = watched[1].revents ? client : server;
            const int to = from == client ? server : client;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) break;
        }
    }
    ::close(server);
}

}  // namespace mb::test
