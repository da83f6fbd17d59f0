#pragma once
// An HTTP(S) server on 127.0.0.1 that serves a folder, answers byte ranges,
// injects faults on request and records every request it receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "feed/transfer.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mb::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: "/feed.json", or an absolute URL when sent to a proxy
    std::string name;    // the file asked for, without the leading '/'
    std::optional<std::string> range;
    std::optional<std::string> authorization;
    int remote_port = 0;  // tells connections apart
    std::chrono::steady_clock::time_point at;
};

struct TlsIdentity {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path private_key;  // PEM
};

class TestHttpServer {
public:
    explicit TestHttpServer(std::filesystem::path root, std::optional<TlsIdentity> tls = std::nullopt);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>/", or https
    std::string url(std::string_view name) const { return base_url() + std::string(name); }

    // One-shot faults: each is taken by the next `times` requests for `name`,
    // in the order they were added.
    void fail_status(const std::string& name, int status, int times = 1);
    void ignore_range(const std::string& name, int times = 1);  // 200 and the whole file
    void cut_after(const std::string& name, std::uint64_t bytes, int times = 1);
    // Sends `chunk` bytes, waits `pause`, and so on to the end.
    void slow_body(const std::string& name, std::size_t chunk, std::chrono::milliseconds pause, int times = 1);

    // Adds a header of `bytes` filler characters to the next responses for `name`.
    void pad_headers(const std::string& name, std::size_t bytes, int times = 1);

    // Before answering, sends `count` interim "102 Processing" responses, one
    // every `pause`, each with a header of `padding` filler characters. Plain
    // http only.
    void send_interim(const std::string& name, int count, std::chrono::milliseconds pause, std::size_t padding = 0,
                      int times = 1);

    // Answers 302 with `location` as it stands: another scheme, a host that
    // does not resolve, anything.
    void redirect_to(const std::string& name, const std::string& location, int times = 1);

    // Every request for `name` goes through `hops` redirects before the file is served.
    void redirect_chain(const std::string& name, int hops);

    // How the body goes wrong after an answer's status line and headers have
    // gone out in full.
    enum class BrokenBody { Closes, Stalls, Short };
    // Answers `status` with a Content-Length of 50 (any range asked is
    // ignored) and `location`, when given, as its Location header; then
    // closes the connection, sends nothing more until the server stops, or
    // sends 10 bytes and closes.
    void break_answer(const std::string& name, int status, BrokenBody body, int times = 1,
                      const std::string& location = {});

    // Serves `name` without Content-Length (chunked), as long as it is set.
    void serve_chunked(const std::string& name);

    std::vector<RecordedRequest> requests() const;
    std::size_t count(std::string_view name) const;
    void clear_log();

private:
    struct Fault {
        enum class Kind { Status, IgnoreRange, CutAfter, Slow, PadHeaders, Interim, Redirect, Broken } kind;
        int status = 0;
        int count = 0;
        std::string location = {};
        std::uint64_t bytes = 0;
        std::size_t chunk = 0;
        std::chrono::milliseconds pause{0};
        int remaining = 1;
        BrokenBody broken = BrokenBody::Closes;
    };

    void handle(const httplib::Request& request, httplib::Response& response);
    void serve_file(const httplib::Request& request, httplib::Response& response, const std::string& name,
                    const std::optional<Fault>& fault, bool chunked);
    std::optional<Fault> take_fault(const std::string& name);
    void add_fault(const std::string& name, Fault fault);
    bool wait_or_stop(std::chrono::milliseconds pause);
    void send_interim_responses(const httplib::Request& request, const Fault& fault);
    void answer_broken(httplib::Response& response, const Fault& fault);

    std::filesystem::path root_;
    bool tls_ = false;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listen_returned_{false};
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, std::vector<Fault>> faults_;
    std::map<std::string, int> redirects_;
    std::map<std::string, bool> chunked_;
    std::vector<RecordedRequest> log_;
};

// A web release source for `server`, with a client of its own that takes no
// proxy from the environment.
ReleaseSource web_source(const TestHttpServer& server, HttpAgentSettings settings = {});

}  // namespace mb::test
