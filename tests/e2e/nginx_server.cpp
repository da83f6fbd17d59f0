/*
 * Runs a private nginx on a free loopback port, serving a folder over plain HTTP, for tests that
 * download from a real server. The constructor writes a configuration that keeps every file nginx
 * writes under the work folder, spawns nginx in the foreground, and waits until the port takes
 * connections. stop, also run by the destructor, ends it with SIGTERM and reaps it.
 * partial_responses counts the 206 answers in the access log, the responses to range requests.
 */
#include "tests/e2e/nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/release_builder.hpp"

extern char** environ;

namespace mb::e2e {

namespace fs = std::filesystem;

namespace {

constexpr const char* nginx_program = "/usr/sbin/nginx";

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on right now.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding port 0 lets the kernel choose a free port, and getsockname reads the chosen number
    // back; the socket is then closed so nginx can bind the port.
    auto address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto address = loopback(port);
    // A successful connect means nginx has started listening; the socket is closed straight away
    // either way.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

bool NginxServer::available() { return ::access(nginx_program, X_OK) == 0; }

NginxServer::NginxServer(const fs::path& root, const fs::path& work) : work_(work), port_(free_port()) {
    fs::create_directories(work_ / "temp");
    // One process that keeps the test's user (no workers switching to
    // another), in the foreground, writing nothing outside `work`.
    const std::string config = fmt::format(R"(daemon off;
master_process off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {work}/access.log;
    client_body_temp_path {work}/temp/body;
    proxy_temp_path {work}/temp/proxy;
    fastcgi_temp_path {work}/temp/fastcgi;
    uwsgi_temp_path {work}/temp/uwsgi;
    scgi_temp_path {work}/temp/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
)",
                                           fmt::arg("work", work_.string()), fmt::arg("port", port_),
                                           fmt::arg("root", root.string()));
    test::write_file(work_ / "nginx.conf", config);

    std::vector<std::string> args{nginx_program, "-p", work_.string(), "-e", (work_ / "error.log").string(),
                                  "-c", (work_ / "nginx.conf").string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Passing environ hands the test's own environment to nginx.
    if (::posix_spawn(&pid_, nginx_program, nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("nginx could not be started");

    // Polls up to 500 times, 10 ms apart (about five seconds). If nginx has already exited,
    // waitpid reaps it and pid_ becomes -1, so stop will not signal a process that is gone.
    for (int i = 0; i < 500; ++i) {
        if (accepts_connections(port_)) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("nginx ended at start: " + test::read_file(work_ / "error.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A constructor that throws never reaches the destructor, so the process is stopped here by
    // hand.
    stop();
    throw std::runtime_error("nginx does not answer on port " + std::to_string(port_));
}

NginxServer::~NginxServer() { stop(); }

void NginxServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so nginx is reaped and leaves no zombie
    // behind.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string NginxServer::base_url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

std::size_t NginxServer::partial_responses() const {
    const std::string log = test::read_file(work_ / "access.log");
    std::size_t count = 0;
    // In the access log the status follows the request's closing quote, as in `"GET /x HTTP/1.1"
    // 206 512`, so each `" 206 ` counts one partial response.
    for (std::size_t at = log.find("\" 206 "); at != std::string::npos; at = log.find("\" 206 ", at + 1)) ++count;
    return count;
}

}  // namespace mb::e2e
