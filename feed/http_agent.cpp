#include "feed/http_agent.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <condition_variable>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <idn2.h>

#include "error/patch_error.hpp"
#include "feed/ascii_case.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"

extern "C" const unsigned char mb_root_certificates[];
extern "C" const unsigned char mb_root_certificates_end[];

namespace mb {

namespace {

using Clock = std::chrono::steady_clock;

bool is_valid_utf8(std::string_view text) { return utf8_lossy(text) == text; }

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A host name in other letters than ASCII in the ASCII form a name lookup
// takes, converted as curl converts it but from UTF-8 whatever the locale:
// curl converts from the locale's character set, which is ASCII in a process
// that never sets one, and then fails every request.
std::optional<std::string> ascii_host(const std::string& host) {
    const auto lookup = [&](int flags) -> std::optional<std::string> {
        char* converted = nullptr;
        if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()),
                           reinterpret_cast<std::uint8_t**>(&converted), flags) != IDN2_OK)
            return std::nullopt;
        std::string held(converted);
        idn2_free(converted);
        return held;
    };
    // curl's two tries: today's rules, then the older ones.
    if (auto converted = lookup(IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL)) return converted;
    return lookup(IDN2_TRANSITIONAL);
}

// `text` as curl is to be given it as a proxy, when curl takes it: parsed as
// a URL with a missing scheme read as http, one of its proxy schemes in any
// letter case, and credentials and host that decode. What it refuses there
// either fails every request or is quietly ignored, so it is no proxy. A path,
// query or fragment after the authority it ignores. A host in other letters
// is given in its ASCII form; one that has none is no proxy either.
std::optional<std::string> client_proxy_url(std::string_view text) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    struct Release {
        CURLU* url;
        ~Release() { curl_url_cleanup(url); }
    } release{url};
    const std::string copy(text);
    if (curl_url_set(url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
        return std::nullopt;

    // A part as curl reads it; empty when curl answers `absent`, none when it
    // refuses the part.
    auto part = [&](CURLUPart which, unsigned flags, CURLUcode absent) -> std::optional<std::string> {
        char* value = nullptr;
        const CURLUcode rc = curl_url_get(url, which, &value, flags);
        if (rc == CURLUE_OK) {
            std::string held(value);
            curl_free(value);
            return held;
        }
        if (rc == absent) return std::string();
        return std::nullopt;
    };
    const auto scheme = part(CURLUPART_SCHEME, 0, CURLUE_OK);
    static constexpr std::array<std::string_view, 7> schemes = {"http",    "https",  "socks",  "socks4",
                                                                "socks4a", "socks5", "socks5h"};
    const auto is_scheme = [&](std::string_view s) { return equals_ignoring_ascii_case(*scheme, s); };
    if (!scheme || std::ranges::none_of(schemes, is_scheme)) return std::nullopt;
    const auto host = part(CURLUPART_HOST, CURLU_URLDECODE, CURLUE_OK);
    if (!host || host->empty() || !part(CURLUPART_USER, CURLU_URLDECODE, CURLUE_NO_USER) ||
        !part(CURLUPART_PASSWORD, CURLU_URLDECODE, CURLUE_NO_PASSWORD))
        return std::nullopt;
    if (is_ascii(*host)) return copy;
    const auto converted = ascii_host(*host);
    if (!converted || curl_url_set(url, CURLUPART_HOST, converted->c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(CURLUPART_URL, 0, CURLUE_OK);
}

// `text` as curl is given it, when the proxy-URL rules take it.
std::optional<std::string> proxy_url_for_client(std::string_view text) {
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    return client_proxy_url(text);
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

bool is_acceptable_proxy_url(std::string_view text) { return proxy_url_for_client(text).has_value(); }

ProxyChoice proxy_from_environment(const EnvironmentLookup& lookup) {
    ProxyChoice choice;
    auto usable = [&](const char* name) -> std::optional<std::string> {
        auto value = lookup(name);
        if (value && is_valid_utf8(*value)) return value;
        return std::nullopt;
    };
    if (auto list = usable("NO_PROXY")) choice.no_proxy = std::move(*list);
    else if (auto lower = usable("no_proxy")) choice.no_proxy = std::move(*lower);

    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const auto value = lookup(name);
        if (!value) continue;
        if (auto proxy = proxy_url_for_client(*value)) {
            choice.proxy = std::move(*proxy);
            break;
        }
    }
    return choice;
}

std::string_view embedded_root_certificates() {
    return {reinterpret_cast<const char*>(mb_root_certificates),
            static_cast<std::size_t>(mb_root_certificates_end - mb_root_certificates)};
}

namespace {

// The state of one request, shared with curl's callbacks.
struct Exchange {
    Exchange(CURL* e, HttpResponseReader& r, const HttpAgentSettings& s) : easy(e), reader(r), settings(s) {}

    CURL* easy;
    HttpResponseReader& reader;
    const HttpAgentSettings& settings;

    Clock::time_point last_activity = Clock::now();
    bool awaiting_server = false;  // a request is out; the read limit applies
    bool headers_complete = false;  // of the response to the request that is out
    std::size_t header_bytes = 0;
    bool location_given = false;  // by the response whose headers are arriving
    bool response_seen = false;

    std::optional<long> failed_status;
    bool declined = false;
    bool stopped = false;
    bool timed_out = false;
    bool headers_too_large = false;
    std::optional<std::string> reader_error;

    long response_code() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Judges the final response once, before its body. False ends the request.
    bool take_response() {
        response_seen = true;
        const long code = response_code();
        if (code >= 400) {
            failed_status = code;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const auto content_length =
            length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
        if (!reader.on_response(code, content_length)) {
            declined = true;
            return false;
        }
        return true;
    }

    // take_response where nothing may unwind: inside curl's C frames.
    bool take_response_safely() {
        try {
            return take_response();
        } catch (const std::exception& e) {
            reader_error = e.what();
        } catch (...) {
            reader_error = "the response reader failed";
        }
        return false;
    }
};

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// A "Location" header with a value, which curl follows on a 3xx answer.
bool is_location_header(std::string_view line) {
    constexpr std::string_view name = "location:";
    if (!starts_with_ignoring_ascii_case(line, name)) return false;
    line.remove_prefix(name.size());
    return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    ex.header_bytes += n;
    if (ex.header_bytes > ex.settings.max_header_bytes) {
        ex.headers_too_large = true;
        return 0;
    }
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        ex.location_given = false;  // a new response begins
        return n;
    }
    if (is_location_header(line)) ex.location_given = true;
    if (line == "\r\n" || line == "\n") {
        const long code = ex.response_code();
        // An interim answer (102 Processing, say) is not the response: the
        // time limit and the byte budget of the headers run on through it.
        if (code >= 100 && code <= 199) return n;
        // The read limit covers the status line and headers as a whole, so a
        // server cannot stretch them out a line at a time; the body's reads
        // are timed from here.
        ex.last_activity = Clock::now();
        ex.headers_complete = true;
        ex.header_bytes = 0;
        // A redirect is followed, or fails the request, but is never the
        // response. curl reads its body before it moves on, to keep the
        // connection, so the read limit runs on until the next request goes out.
        if (code >= 300 && code <= 399 && ex.location_given) return n;
        // The final response is judged here, before its body: when the status
        // alone decides, a body that breaks off or never comes does not matter.
        if (!ex.response_seen && !ex.take_response_safely()) return 0;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (!ex.response_seen && !ex.take_response_safely()) return 0;
    try {
        if (n > 0 && !ex.reader.on_body({reinterpret_cast<const std::uint8_t*>(data), n})) {
            ex.stopped = true;
            return 0;
        }
    } catch (const std::exception& e) {
        ex.reader_error = e.what();
        return 0;
    } catch (...) {
        // Nothing may unwind through curl's C frames.
        ex.reader_error = "the response reader failed";
        return 0;
    }
    // Whatever the reader did with its time (a pause) is not the server's silence.
    ex.last_activity = Clock::now();
    return n;
}

int on_prerequest(void* user, char*, char*, int, int) {
    auto& ex = *static_cast<Exchange*>(user);
    ex.awaiting_server = true;
    ex.headers_complete = false;
    ex.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ex = *static_cast<Exchange*>(user);
    if (ex.awaiting_server && Clock::now() - ex.last_activity > ex.settings.read_timeout) {
        ex.timed_out = true;
        return 1;
    }
    return 0;
}

// What holds for every request of the client.
CURLcode apply_client_settings(CURL* easy, const HttpAgentSettings& s, char* error_buffer) {
    const std::string_view roots = s.root_certificates.empty() ? embedded_root_certificates()
                                                               : std::string_view(s.root_certificates);
    // The roots live as long as the client: the built-in list always, the settings with it.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    const std::string proxy = s.proxy.proxy.value_or("");

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, s.max_redirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, 0L);
    set(CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(s.expect_continue_timeout.count()));
    set(CURLOPT_MAXCONNECTS, s.max_idle_connections);
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_connection_lifetime.count()));
    set(CURLOPT_BUFFERSIZE, s.buffer_bytes);
    // curl's default, stated: a request must not wait for the server's delayed acknowledgement.
    set(CURLOPT_TCP_NODELAY, 1L);
    // Set explicitly, also when empty, so curl never reads the environment itself.
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_NOPROXY, s.proxy.no_proxy.c_str());
    // A tunnel's answer from the proxy is not the server's response, and is
    // kept from the header callback, which judges that response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_PREREQFUNCTION, on_prerequest);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    return rc;
}

// What changes from one request to the next: nothing here depends on how an
// earlier request ended.
CURLcode apply_request(CURL* easy, const std::string& url, curl_slist* headers, Exchange& ex) {
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    for (const CURLoption option : {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA})
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, &ex);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    return rc;
}

HttpFailure transport_failure(std::string text) { return {HttpFailure::Kind::Transport, 0, std::move(text)}; }

HttpFailure setup_failure(CURLcode rc) { return {HttpFailure::Kind::Setup, 0, curl_easy_strerror(rc)}; }

HttpFailure status_failure(long status) {
    return {HttpFailure::Kind::Status, status, fmt::format("http status: {}", status)};
}

}  // namespace

// The one easy handle with its connection cache, shared by the agents'
// requests and by the thread that closes idle connections.
struct HttpAgentSession {
    explicit HttpAgentSession(HttpAgentSettings s) : settings(std::move(s)) {}
    ~HttpAgentSession() { close_connections(); }
    HttpAgentSession(const HttpAgentSession&) = delete;
    HttpAgentSession& operator=(const HttpAgentSession&) = delete;

    const HttpAgentSettings settings;
    // One request at a time on the easy handle; the closer takes it too, so
    // it never touches the handle while a request uses it.
    std::mutex mutex;
    std::condition_variable changed;  // a request ended, or the client is gone
    // Made and given the client's settings when a request needs it, then kept
    // with its connection cache for every later request until the closer
    // closes the connections by closing the handle. Never reset between
    // requests: curl refuses some settings on a handle that is reset after a
    // failed transfer, and what never changes needs setting only once.
    CURL* easy = nullptr;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};  // curl writes here while the handle lives
    Clock::time_point last_used{};  // when the last request ended
    bool closer_started = false;
    bool client_gone = false;

    CURLcode prepare() {
        if (easy) return CURLE_OK;
        easy = curl_easy_init();
        if (!easy) return CURLE_FAILED_INIT;
        const CURLcode rc = apply_client_settings(easy, settings, error_buffer.data());
        // A handle with half its settings is not used; the next request starts afresh.
        if (rc != CURLE_OK) close_connections();
        return rc;
    }

    void close_connections() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
    }
};

namespace {

// Closes the connections once the client has made no request for the idle
// lifetime: curl on its own drops an old connection only when the next
// request comes, and a client that sits idle would hold it open for good.
// Waits without a deadline while nothing is open; ends when the client goes.
void close_idle_connections(std::shared_ptr<HttpAgentSession> session) {
    std::unique_lock lock(session->mutex);
    while (!session->client_gone) {
        if (!session->easy) {
            session->changed.wait(lock);
            continue;
        }
        const auto due = session->last_used + session->settings.idle_connection_lifetime;
        if (Clock::now() < due) {
            session->changed.wait_until(lock, due);
            continue;
        }
        session->close_connections();
    }
}

// Called with the session's lock held, however a request ended: the idle
// time counts from here. The closer starts with the first request; without
// it, an idle connection is still refused once too old by the next request.
void request_ended(const std::shared_ptr<HttpAgentSession>& session) {
    session->last_used = Clock::now();
    // Tried again when the next request ends if it cannot start now.
    if (!session->closer_started)
        session->closer_started =
            platform::start_detached_thread("http-idle", [session] { close_idle_connections(session); }).has_value();
    session->changed.notify_all();
}

}  // namespace

struct HttpAgent::Client {
    explicit Client(HttpAgentSettings settings) : session(std::make_shared<HttpAgentSession>(std::move(settings))) {}
    // The last handle of the client is gone: its connections close now, and the closer ends.
    ~Client() {
        {
            std::lock_guard lock(session->mutex);
            session->close_connections();
            session->client_gone = true;
        }
        session->changed.notify_all();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::shared_ptr<HttpAgentSession> session;
};

std::expected<void, HttpFailure> HttpAgent::get(const std::string& url, const std::optional<std::string>& range,
                                                HttpResponseReader& reader) const {
    const std::shared_ptr<HttpAgentSession>& session = client_->session;
    std::lock_guard lock(session->mutex);
    struct Ended {
        const std::shared_ptr<HttpAgentSession>& session;
        ~Ended() { request_ended(session); }
    } ended{session};
    if (const CURLcode rc = session->prepare(); rc != CURLE_OK) return std::unexpected(setup_failure(rc));
    CURL* easy = session->easy;

    struct HeaderList {
        CURL* easy;
        curl_slist* list = nullptr;
        // The list goes with this request; the handle must not keep pointing at it.
        ~HeaderList() {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
            curl_slist_free_all(list);
        }
    } headers{easy};
    if (range) {
        headers.list = curl_slist_append(nullptr, ("Range: " + *range).c_str());
        if (!headers.list) return std::unexpected(setup_failure(CURLE_OUT_OF_MEMORY));
    }

    Exchange ex(easy, reader, session->settings);
    if (const CURLcode rc = apply_request(easy, url, headers.list, ex); rc != CURLE_OK)
        return std::unexpected(setup_failure(rc));
    auto& error_buffer = session->error_buffer;
    error_buffer[0] = '\0';

    const CURLcode rc = curl_easy_perform(easy);
    const bool completed = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && ex.stopped);
    // Every response is judged as its headers end; one that came without any is judged now.
    if (completed && !ex.response_seen) ex.take_response_safely();

    if (ex.reader_error) return std::unexpected(transport_failure(*ex.reader_error));
    if (ex.failed_status) return std::unexpected(status_failure(*ex.failed_status));
    if (ex.declined) return std::unexpected(HttpFailure{HttpFailure::Kind::Declined, ex.response_code(), {}});
    if (completed) return {};
    if (ex.timed_out)
        return std::unexpected(transport_failure(
            ex.headers_complete
                ? fmt::format("timed out: nothing received for {} ms", session->settings.read_timeout.count())
                : fmt::format("timed out: no response within {} ms", session->settings.read_timeout.count())));
    if (ex.headers_too_large)
        return std::unexpected(transport_failure(
            fmt::format("the response headers exceed {} bytes", session->settings.max_header_bytes)));
    const std::string detail(error_buffer.data());
    return std::unexpected(transport_failure(detail.empty() ? curl_easy_strerror(rc) : detail));
}

const HttpAgentSettings& HttpAgent::settings() const { return client_->session->settings; }

HttpAgent build_http_agent(HttpAgentSettings settings) {
    static std::once_flag global_init;
    // curl opens the file SSLKEYLOGFILE names as it starts, and writes the
    // secrets of every TLS connection to it: no setting of the launcher's.
    std::call_once(global_init,
                   [] { platform::without_variable("SSLKEYLOGFILE", [] { curl_global_init(CURL_GLOBAL_DEFAULT); }); });
    return HttpAgent(std::make_shared<HttpAgent::Client>(std::move(settings)));
}

HttpAgent build_http_agent() {
    HttpAgentSettings settings;
    settings.proxy = proxy_from_environment();
    return build_http_agent(std::move(settings));
}

}  // namespace mb
