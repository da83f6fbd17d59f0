#pragma once
// The one HTTP client of the process: its settings, the proxy taken from the
// environment, and a GET that streams the body to a reader.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mb {

// The proxy to use and the hosts reached without it.
struct ProxyChoice {
    std::optional<std::string> proxy;  // none: every connection is direct
    std::string no_proxy;              // comma-separated hosts
    friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

struct HttpAgentSettings {
    std::chrono::milliseconds connect_timeout{30'000};
    // From the request going out until the headers, and between two reads of
    // the body. Time the reader spends in its own callbacks does not count.
    std::chrono::milliseconds read_timeout{30'000};
    std::chrono::milliseconds expect_continue_timeout{1'000};
    long max_redirects = 10;
    long max_idle_connections = 10;
    // A connection unused this long is closed: by a thread of the client when
    // no request comes, else by the next request.
    std::chrono::seconds idle_connection_lifetime{15};
    std::size_t max_header_bytes = 64 * 1024;
    long buffer_bytes = 128 * 1024;
    ProxyChoice proxy;
    // PEM text of the trusted roots; empty means the list built into the program.
    std::string root_certificates;
};

// Environment lookup, so that the proxy choice can be tested without touching
// the process environment. Returns none for an unset variable.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> process_environment(const char* name);

// The client's proxy-URL rules: valid UTF-8 without white space or
// controls, which the client parses as a URL (a missing scheme read as http)
// with one of the schemes http, https, socks, socks4, socks4a, socks5 and
// socks5h in any letter case, a non-empty host, and credentials and host that
// decode. A path, query or fragment after the authority is allowed and not
// used. A host in other letters than ASCII must have an internationalised
// (IDNA) form.
bool is_acceptable_proxy_url(std::string_view text);

// The first usable of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, as the client is given it; the no-proxy list from
// NO_PROXY, else no_proxy.
ProxyChoice proxy_from_environment(const EnvironmentLookup& lookup = process_environment);

// The root certificates built into the program (PEM).
std::string_view embedded_root_certificates();

struct HttpFailure {
    enum class Kind : std::uint8_t {
        Status,    // a final status of 400 or above
        Declined,  // the reader refused the response before its body
        Transport, // anything else: connection, time-out, TLS, redirects, body
        Setup,     // the request could not be prepared; nothing was sent
    };
    Kind kind = Kind::Transport;
    long status = 0;
    std::string text;  // "http status: 404", or the client's own text
};

// Receives one response. Both calls run on the requesting thread.
class HttpResponseReader {
public:
    virtual ~HttpResponseReader() = default;
    // The final response's status (below 400) and its Content-Length when
    // given, before any of its body. False ends the request as Declined.
    virtual bool on_response(long status, std::optional<std::uint64_t> content_length) = 0;
    // The next piece of the body. False stops reading; the request then ends
    // without a failure and the rest of the body is never read.
    virtual bool on_body(std::span<const std::uint8_t> piece) = 0;
};

// A handle of the shared client; copies share one connection cache and one
// set of settings. Requests are served one at a time. The client's one thread
// only closes idle connections; when the last copy goes, they close at once.
class HttpAgent {
public:
    // GET `url`, with the header "Range: <range>" when a range is given.
    std::expected<void, HttpFailure> get(const std::string& url, const std::optional<std::string>& range,
                                         HttpResponseReader& reader) const;

    const HttpAgentSettings& settings() const;

private:
    struct Client;
    explicit HttpAgent(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    friend HttpAgent build_http_agent(HttpAgentSettings settings);

    std::shared_ptr<Client> client_;
};

// The client with the launcher's settings and the proxy of the process environment.
HttpAgent build_http_agent();
HttpAgent build_http_agent(HttpAgentSettings settings);

}  // namespace mb
