/*
 * Serves the files under a root folder over plain HTTP or TLS on a loopback port, with faults that
 * tests queue by name to shape the next answers. Each request goes through handle, which logs it,
 * follows a redirect chain, takes at most one queued fault and either answers from that fault or
 * passes it to serve_file. serve_file answers byte ranges itself and streams the file in pieces.
 * The log, the fault queues, the redirect and chunked tables and the stopping flag are shared with
 * the server's worker threads under mutex_. The destructor sets stopping_, which cuts short any
 * pause a handler is waiting out.
 */
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

namespace mb::test {

namespace {

// Bytes read and sent per provider call when no slow fault sets a smaller chunk.
constexpr std::size_t serve_piece = 64 * 1024;

// An empty `last` means the range runs to the end of the file, as in "bytes=500-".
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};

// "bytes=a-b" or "bytes=a-"; anything else is served as if no range was asked.
std::optional<ByteRange> parse_range(std::string_view header) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    header.remove_prefix(6);
    const auto dash = header.find('-');
    // A list of ranges such as "bytes=0-1,5-9" is not parsed, so the whole file is sent.
    if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
    ByteRange range;
    const auto first = header.substr(0, dash);
    const auto last = header.substr(dash + 1);
    // from_chars on an empty field returns the start pointer, which equals the end, so the empty
    // check is needed to refuse a suffix range like "bytes=-500".
    if (std::from_chars(first.data(), first.data() + first.size(), range.first).ptr != first.data() + first.size() ||
        first.empty())
        return std::nullopt;
    if (!last.empty()) {
        std::uint64_t value = 0;
        // A trailing field that is not entirely digits, as in "bytes=5-x", makes the whole header
        // count as absent.
        if (std::from_chars(last.data(), last.data() + last.size(), value).ptr != last.data() + last.size())
            return std::nullopt;
        range.last = value;
    }
    return range;
}

// The file name a request asks for: the path without '/', also when the
// request was sent to us as a proxy with an absolute URL.
std::string requested_name(std::string path) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (path.starts_with(scheme)) {
            const auto slash = path.find('/', scheme.size());
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
    }
    if (path.starts_with('/')) path.erase(0, 1);
    return path;
}

// Checks each '/'-separated step, including the one after the last slash, because the loop runs
// while start <= size. For "a/.." the steps are "a" and then "..", so the result is true; "a..b"
// gives false.
bool has_parent_step(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The socket of the connection between `local_port` and `remote_port` on
// 127.0.0.1. cpp-httplib gives a handler no access to its connection, and
// interim responses must go out on it ahead of the answer.
int connection_socket(int local_port, int remote_port) {
    // getsockname and getpeername fail on descriptors that are not connected sockets, so those are
    // skipped. If /proc/self/fd cannot be read, the error code leaves the loop empty and -1 is
    // returned.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        // Only the ports are compared. The listening socket has no peer, so getpeername fails for
        // it and it is never returned.
        if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == remote_port) return fd;
    }
    return -1;
}

// Closes the descriptor when the last shared pointer to it goes, which happens once the body
// providers that copy it are destroyed. A negative descriptor is never closed.
struct SharedFd {
    int fd;
    explicit SharedFd(int f) : fd(f) {}
    ~SharedFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TestHttpServer::TestHttpServer(std::filesystem::path root, std::optional<TlsIdentity> tls)
    : root_(std::move(root)), tls_(tls.has_value()) {
    if (tls) {
        auto secure = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
        if (!secure->is_valid()) throw std::runtime_error("test server: the TLS identity could not be loaded");
        server_ = std::move(secure);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // The keep-alive timeout is the number of seconds stop() waits on an idle connection.
    server_->set_keep_alive_max_count(1000);
    // stop() leaves each idle kept-alive connection to run out its wait, so a
    // client that outlives the server holds up the destructor by this much.
    server_->set_keep_alive_timeout(1);
    // Headers and body go out as separate writes; without this each response
    // waits out the client's delayed acknowledgement (40 ms on Linux).
    server_->set_tcp_nodelay(true);
    server_->set_read_timeout(30, 0);
    server_->set_write_timeout(60, 0);  // a client may pause a download for a while
    // The pattern matches any target, so every GET request reaches handle.
    server_->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    // Binding before the thread starts means port_ is already known when the constructor returns.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test server: no port on 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listen_returned_ = true;
    });
    // A stop() that comes before the accept loop runs is lost and would leave
    // the destructor waiting on the thread forever; a loop that ended at once
    // must not keep us waiting either.
    while (!server_->is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set under the mutex before the notify, so a waiter cannot check the predicate in
// between and miss the wake-up. After that, any pause in a handler ends before stop() and the
// join.
TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestHttpServer::base_url() const {
    return fmt::format("{}://127.0.0.1:{}/", tls_ ? "https" : "http", port_);
}

// The faults for one name form a queue. The front fault applies to `remaining` requests, and then
// the next fault in the queue takes over.
void TestHttpServer::add_fault(const std::string& name, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[name].push_back(fault);
}

void TestHttpServer::fail_status(const std::string& name, int status, int times) {
    add_fault(name, Fault{.kind = Fault::Kind::Status, .status = status, .remaining = times});
}

void TestHttpServer::ignore_range(const std::string& name, int times) {
    add_fault(name, Fault{.kind = Fault::Kind::IgnoreRange, .remaining = times});
}

void TestHttpServer::cut_after(const std::string& name, std::uint64_t bytes, int times) {
    add_fault(name, Fault{.kind = Fault::Kind::CutAfter, .bytes = bytes, .remaining = times});
}

void TestHttpServer::slow_body(const std::string& name, std::size_t chunk, std::chrono::milliseconds pause,
                               int times) {
    // A chunk of 0 is raised to 1, because a zero-byte piece reads nothing and the provider would
    // close the connection at once.
    add_fault(name, Fault{.kind = Fault::Kind::Slow, .chunk = std::max<std::size_t>(chunk, 1), .pause = pause,
                          .remaining = times});
}

void TestHttpServer::pad_headers(const std::string& name, std::size_t bytes, int times) {
    add_fault(name, Fault{.kind = Fault::Kind::PadHeaders, .bytes = bytes, .remaining = times});
}

void TestHttpServer::send_interim(const std::string& name, int count, std::chrono::milliseconds pause,
                                  std::size_t padding, int times) {
    // Interim responses are written straight to the socket with send(), so under TLS they would
    // bypass the encryption layer.
    if (tls_) throw std::logic_error("test server: interim responses are sent on plain http only");
    add_fault(name, Fault{.kind = Fault::Kind::Interim, .count = count, .bytes = padding, .pause = pause,
                          .remaining = times});
}

void TestHttpServer::redirect_to(const std::string& name, const std::string& location, int times) {
    add_fault(name, Fault{.kind = Fault::Kind::Redirect, .location = location, .remaining = times});
}

void TestHttpServer::break_answer(const std::string& name, int status, BrokenBody body, int times,
                                  const std::string& location) {
    add_fault(name, Fault{.kind = Fault::Kind::Broken, .status = status, .location = location, .remaining = times,
                          .broken = body});
}

void TestHttpServer::answer_broken(httplib::Response& response, const Fault& fault) {
    // The header announces 50 bytes but fewer are sent. With Short, the first call writes ten
    // bytes and the call at offset 10 closes the connection. With Stalls, the provider waits up to
    // five minutes, or until the server stops, and then closes. Any other body closes at once with
    // nothing sent.
    constexpr std::size_t announced = 50;
    response.status = fault.status;
    if (!fault.location.empty()) response.set_header("Location", fault.location);
    response.set_content_provider(announced, "application/octet-stream",
                                  [this, body = fault.broken](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (body == BrokenBody::Short && offset == 0)
                                          return sink.write("0123456789", 10);
                                      if (body == BrokenBody::Stalls) wait_or_stop(std::chrono::minutes(5));
                                      return false;  // closes the connection
                                  });
}

void TestHttpServer::send_interim_responses(const httplib::Request& request, const Fault& fault) {
    const int socket = connection_socket(port_, request.remote_port);
    if (socket < 0) throw std::runtime_error("test server: the connection's socket was not found");
    std::string interim = "HTTP/1.1 102 Processing\r\n";
    // The padding header lets a test make each interim response as large as it needs.
    if (fault.bytes > 0) interim += "X-Padding: " + std::string(static_cast<std::size_t>(fault.bytes), 'p') + "\r\n";
    interim += "\r\n";
    // Sends `count` responses with `pause` between them, then one more pause before the real
    // answer. A stop during a pause, or a short send, returns early, and handle then goes on to
    // serve the file.
    for (int i = 0; i < fault.count; ++i) {
        if (i > 0 && !wait_or_stop(fault.pause)) return;
        if (::send(socket, interim.data(), interim.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(interim.size()))
            return;
    }
    wait_or_stop(fault.pause);
}

void TestHttpServer::redirect_chain(const std::string& name, int hops) {
    std::lock_guard lock(mutex_);
    // A request for the name then redirects through hop/1/name and so on, up to hop/<hops>/name,
    // which is the one served.
    redirects_[name] = hops;
}

void TestHttpServer::serve_chunked(const std::string& name) {
    std::lock_guard lock(mutex_);
    chunked_[name] = true;
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t TestHttpServer::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const RecordedRequest& r) { return r.name == name; }));
}

void TestHttpServer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Returns a copy of the front fault and uses up one of its turns, for example two requests for
// times 2. A times of 0 or less still applies once, since the first decrement already reaches zero
// or below.
std::optional<TestHttpServer::Fault> TestHttpServer::take_fault(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(name);
    if (it == faults_.end() || it->second.empty()) return std::nullopt;
    Fault fault = it->second.front();
    if (--it->second.front().remaining <= 0) it->second.erase(it->second.begin());
    return fault;
}

// Returns true when the whole pause passes, and false as soon as the server is stopping; if
// stopping_ is already set, it returns false without waiting.
bool TestHttpServer::wait_or_stop(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, pause, [this] { return stopping_; });
}

void TestHttpServer::handle(const httplib::Request& request, httplib::Response& response) {
    std::string name = requested_name(request.path);
    // The record is made before the hop prefix is stripped, so the log keeps the name as it was
    // requested.
    RecordedRequest record{request.method, request.target, name, std::nullopt, std::nullopt, request.remote_port,
                           std::chrono::steady_clock::now()};
    if (request.has_header("Range")) record.range = request.get_header_value("Range");
    if (request.has_header("Authorization")) record.authorization = request.get_header_value("Authorization");
    int hops = 0;
    bool chunked = false;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(record);
    }

    // Redirect chain: "<name>" -> "hop/1/<name>" -> ... -> "hop/<hops>/<name>", which is served.
    int hop = 0;
    // For example "hop/2/a.pack" gives hop 2 and the name "a.pack". If the hop field is not a
    // number, from_chars leaves hop at 0.
    if (name.starts_with("hop/")) {
        const auto slash = name.find('/', 4);
        if (slash != std::string::npos) {
            std::from_chars(name.data() + 4, name.data() + slash, hop);
            name = name.substr(slash + 1);
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (auto it = redirects_.find(name); it != redirects_.end()) hops = it->second;
        if (auto it = chunked_.find(name); it != chunked_.end()) chunked = it->second;
    }
    // With hops 2, a request for "a" redirects to /hop/1/a and then to /hop/2/a, where hop equals
    // hops and the file is served. Names without an entry have hops 0 and are never redirected.
    if (hop < hops) {
        response.set_redirect(fmt::format("/hop/{}/{}", hop + 1, name), 302);
        return;
    }

    // Faults are taken only after the redirect step, so the hops of a chain do not use up a
    // fault's turns.
    const auto fault = take_fault(name);
    if (fault && fault->kind == Fault::Kind::Status) {
        response.status = fault->status;
        response.set_content(fmt::format("status {}\n", fault->status), "text/plain");
        return;
    }
    if (fault && fault->kind == Fault::Kind::Broken) {
        answer_broken(response, *fault);
        return;
    }
    if (fault && fault->kind == Fault::Kind::Redirect) {
        response.set_redirect(fault->location, 302);
        return;
    }
    // Only one fault is taken per request, so after the interim responses the file is served with
    // no other fault.
    if (fault && fault->kind == Fault::Kind::Interim) send_interim_responses(request, *fault);
    serve_file(request, response, name, fault, chunked);
}

void TestHttpServer::serve_file(const httplib::Request& request, httplib::Response& response, const std::string& name,
                                const std::optional<Fault>& fault, bool chunked) {
    // Ranges are answered here, so that a fault can also ignore them.
    const_cast<httplib::Request&>(request).ranges.clear();

    const auto path = root_ / name;
    std::error_code error;
    // The empty name, any ".." step and anything that is not a regular file all get 404.
    if (name.empty() || has_parent_step(name) || !std::filesystem::is_regular_file(path, error)) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    const std::uint64_t size = std::filesystem::file_size(path, error);
    // The descriptor is shared with the body providers, which keep reading after this function
    // returns.
    auto file = std::make_shared<SharedFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed size lookup or a failed open gives a 500 with no body.
    if (error || file->fd < 0) {
        response.status = 500;
        return;
    }

    std::uint64_t first = 0;
    std::uint64_t length = size;
    response.status = 200;
    // A Range header that does not parse falls through to a full 200 answer.
    const bool ranged = request.has_header("Range") && !(fault && fault->kind == Fault::Kind::IgnoreRange);
    if (ranged) {
        if (const auto range = parse_range(request.get_header_value("Range"))) {
            // With size 1000, "bytes=900-2000" gives last 999 and the answer 206 "bytes
            // 900-999/1000", while "bytes=1000-" gives 416. For an empty file, size - 1 wraps
            // around, but first >= size still leads to 416.
            const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
            if (range->first >= size || last < range->first) {
                response.status = 416;
                response.set_header("Content-Range", fmt::format("bytes */{}", size));
                return;
            }
            first = range->first;
            length = last - first + 1;
            response.status = 206;
            response.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
        }
    }
    response.set_header("Accept-Ranges", "bytes");
    if (fault && fault->kind == Fault::Kind::PadHeaders)
        response.set_header("X-Padding", std::string(static_cast<std::size_t>(fault->bytes), 'p'));

    // The cut counts bytes from the start of the range. A cut at or beyond the length has no
    // effect. A shorter cut closes the connection with part of the announced body unsent.
    const std::uint64_t cut = fault && fault->kind == Fault::Kind::CutAfter ? fault->bytes : length;
    const std::size_t piece = fault && fault->kind == Fault::Kind::Slow ? fault->chunk : serve_piece;
    const auto pause = fault && fault->kind == Fault::Kind::Slow ? fault->pause : std::chrono::milliseconds(0);

    // Writes the body from `offset` on; false closes the connection.
    auto write_from = [this, file, first, length, cut, piece, pause](std::size_t offset, httplib::DataSink& sink) {
        // Offsets count from `first`, so a ranged read goes to first + offset in the file.
        if (offset >= cut) return false;
        // With piece 65536, length 100000 and cut 70000: offset 0 sends 65536 bytes, offset 65536
        // sends 4464, and offset 70000 returns false.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({piece, length - offset, cut - offset}));
        std::vector<char> buffer(n);
        const ssize_t got = ::pread(file->fd, buffer.data(), n, static_cast<off_t>(first + offset));
        if (got <= 0 || !sink.write(buffer.data(), static_cast<std::size_t>(got))) return false;
        // The pause follows every piece except the last, and a stop during the pause closes the
        // connection.
        if (pause.count() > 0 && offset + static_cast<std::size_t>(got) < length && !wait_or_stop(pause)) return false;
        return true;
    };

    if (length == 0) {
        response.set_content("", "application/octet-stream");
    } else if (chunked) {
        // The chunked body has no Content-Length. Once `sent` reaches `length`, the provider calls
        // done() to end it; a cut shorter than the length closes the connection instead.
        response.set_chunked_content_provider(
            "application/octet-stream", [write_from, length, sent = std::make_shared<std::size_t>(0)](
                                            std::size_t, httplib::DataSink& sink) mutable {
                const std::size_t before = *sent;
                if (before >= length) {
                    sink.done();
                    return true;
                }
                // The chunked provider does not track the offset itself.
                httplib::DataSink counting;
                // The lambdas capture `sink` by reference, which is valid only during this call,
                // and that call is the only place they are used.
                counting.write = [&](const char* d, std::size_t n) {
                    *sent += n;
                    return sink.write(d, n);
                };
                counting.is_writable = [&] { return sink.is_writable(); };
                return write_from(before, counting);
            });
    } else {
        // A body of fixed length, where httplib passes the offset it has already sent.
        response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                                      [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          return write_from(offset, sink);
                                      });
    }
}

// A release source for this server's base URL, with an HTTP agent built from `settings`.
ReleaseSource web_source(const TestHttpServer& server, HttpAgentSettings settings) {
    return ReleaseSource{location::Https{server.base_url(), build_http_agent(std::move(settings))}};
}

}  // namespace mb::test
