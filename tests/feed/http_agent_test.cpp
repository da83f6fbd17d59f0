#include "feed/http_agent.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "feed/source_fetch.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/keep_alive_server.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/tls_identity.hpp"
#include "tests/support/tunnel_proxy.hpp"

namespace mb {
namespace {

using namespace std::chrono_literals;
using test::ScratchFolder;
using test::TestHttpServer;

// Takes every response and drops its body.
struct DiscardingReader final : HttpResponseReader {
    bool on_response(long, std::optional<std::uint64_t>) override { return true; }
    bool on_body(std::span<const std::uint8_t>) override { return true; }
};

EnvironmentLookup environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        if (auto it = variables.find(name); it != variables.end()) return it->second;
        return std::nullopt;
    };
}

// Sets a process variable for one test and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ProxyUrl, AcceptsWhatTheClientsRulesDescribe) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {"proxy.example:3128", true},
        {"http://proxy.example:3128", true},
        {"https://proxy.example", true},
        {"socks4://10.0.0.1:1080", true},
        {"socks4a://10.0.0.1:1080", true},
        {"socks5://[::1]:1080", true},
        {"socks5h://proxy.example/", true},
        {"http://user:secret@proxy.example:8080", true},
        {"127.0.0.1", true},
        // Letter case does not matter in a scheme, and what follows the
        // authority is not used.
        {"HTTP://proxy.example", true},
        {"Http://proxy.example:3128", true},
        {"SOCKS5H://proxy.example", true},
        {"http://proxy.example/path", true},
        {"http://proxy.example:3128/proxy/", true},
        {"http://proxy.example?x=1", true},
        {"http://proxy.example:", true},  // the client's default port
        // A host in other letters is taken in its internationalised form.
        {"http://ｌｏｃａｌｈｏｓｔ:3128", true},
        {"http://bücher.example:3128", true},
        {"socks5h://BÜCHER.example", true},
        {"http://b%C3%BCcher.example:3128", true},
        {"", false},
        {"ftp://proxy.example", false},
        {"FTP://proxy.example", false},
        {"ftp.proxy.example:3128", false},  // the client reads the scheme off the name
        {"http://", false},
        {"http://:8080", false},
        {"http://proxy.example:80a", false},
        {"http://proxy.example:65536", false},
        {"http://proxy example:80", false},
        {"http://proxy.example/a path", false},
        {"http://[::1", false},
        {"http://[]:80", false},
        {"http://proxy.example\n", false},
        {"http://pr\xffoxy", false},
        {"http://[1.2.3.4]:3128", false},
        {"http://[1]:3128", false},
        {"http://[:::]:3128", false},
        {"http://us@er@127.0.0.1:3128", false},
        {"http://127.0.0.1%00:3128", false},
        // Credentials that do not decode: the client would ignore the proxy.
        {"http://us%00er@127.0.0.1:3128", false},
        {"http://user:pass%0a@127.0.0.1:3128", false},
        // A host in other letters without an internationalised form.
        {"http://-bücher.example:3128", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_acceptable_proxy_url(c.text), c.accepted) << c.text;
}

// The check and the client agree: what passes is taken as a proxy (the
// request then fails only for want of anyone listening), what the client
// would refuse does not pass.
TEST(ProxyUrl, TheCheckAcceptsExactlyWhatTheClientTakes) {
    DiscardingReader reader;
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1:1", true},
        {"http://127.0.0.1:1", true},
        {"http://[::1]:1/", true},
        {"socks5h://127.0.0.1:1", true},
        {"http://user:pw@127.0.0.1:1", true},
        {"http://a%40b@127.0.0.1:1", true},
        {"http://127.%30.0.1:1", true},
        {"HTTP://127.0.0.1:1", true},
        {"Http://127.0.0.1:1", true},
        {"http://127.0.0.1:1/proxy", true},
        {"http://127.0.0.1:1?x=1#y", true},
        {"socks://127.0.0.1:1", true},
        {"ftp://127.0.0.1:1", false},
        {"ftp.proxy.invalid:1", false},
        {"socks6://127.0.0.1:1", false},
        {"http://127.0.0.1:1:", false},
        {"http://[1.2.3.4]:1", false},
        {"http://[1]:1", false},
        {"http://[:::]:1", false},
        {"http://us@er@127.0.0.1:1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_acceptable_proxy_url(c.text), c.accepted) << c.text;
        HttpAgentSettings settings;
        settings.proxy.proxy = std::string(c.text);
        auto got = build_http_agent(settings).get("http://127.0.0.1:1/feed.json", std::nullopt, reader);
        ASSERT_FALSE(got.has_value()) << c.text;
        const bool refused = got.error().text.starts_with("Unsupported proxy");
        EXPECT_EQ(refused, !c.accepted) << c.text << ": " << got.error().text;
    }
}

TEST(ProxyChoiceFromEnvironment, TakesTheFirstUsableInOrder) {
    struct Case {
        std::map<std::string, std::string> variables;
        ProxyChoice expected;
    };
    const Case cases[] = {
        {{}, {std::nullopt, ""}},
        {{{"http_proxy", "h:1"}, {"HTTPS_PROXY", "s:2"}}, {"s:2", ""}},
        {{{"all_proxy", "a:1"}, {"HTTPS_PROXY", "s:2"}}, {"a:1", ""}},
        {{{"ALL_PROXY", "A:1"}, {"all_proxy", "a:1"}}, {"A:1", ""}},
        {{{"HTTPS_PROXY", "http://bad host:1"}, {"HTTP_PROXY", "http://good:2"}}, {"http://good:2", ""}},
        {{{"ALL_PROXY", ""}, {"https_proxy", "s:3"}}, {"s:3", ""}},
        {{{"NO_PROXY", "a,b"}, {"no_proxy", "c"}}, {std::nullopt, "a,b"}},
        {{{"no_proxy", "c"}}, {std::nullopt, "c"}},
        {{{"NO_PROXY", "bad\xff"}, {"no_proxy", "c"}}, {std::nullopt, "c"}},
        // Given to the client with the host in the form a name lookup takes.
        {{{"HTTPS_PROXY", "http://bücher.example:3128"}}, {"http://xn--bcher-kva.example:3128/", ""}},
        {{{"ALL_PROXY", "http://ｌｏｃａｌｈｏｓｔ:3128/proxy"}}, {"http://localhost:3128/proxy", ""}},
        {{{"ALL_PROXY", "http://-bücher.example:3128"}, {"https_proxy", "s:3"}}, {"s:3", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_from_environment(environment(c.variables)), c.expected);
}

class Proxies : public ::testing::Test {
protected:
    ScratchFolder origin_folder, proxy_folder, other_folder;
    TestHttpServer origin{origin_folder.path()};
    TestHttpServer proxy{proxy_folder.path()};
    TestHttpServer other_proxy{other_folder.path()};

    void SetUp() override {
        origin_folder.write("feed.json", "from the origin");
        proxy_folder.write("feed.json", "through the proxy");
        other_folder.write("feed.json", "through the other proxy");
    }

    std::string fetch_with(ProxyChoice choice) {
        HttpAgentSettings settings;
        settings.proxy = std::move(choice);
        auto got = source_fetch(test::web_source(origin, settings), "feed.json", std::nullopt, {});
        EXPECT_TRUE(got.has_value()) << display_patch_error(got.error());
        return got ? std::string(as_text(*got)) : std::string();
    }
};

TEST_F(Proxies, AnUnusableVariableIsSkippedForTheNext) {
    const auto choice = proxy_from_environment(environment({
        {"HTTPS_PROXY", "http://127.0.0.1:notaport"},
        {"HTTP_PROXY", proxy.base_url()},
        {"http_proxy", other_proxy.base_url()},
    }));
    EXPECT_EQ(fetch_with(choice), "through the proxy");
    ASSERT_EQ(proxy.count("feed.json"), 1u);
    EXPECT_EQ(proxy.requests().front().target, origin.url("feed.json"));  // a proxy gets the whole URL
    EXPECT_EQ(origin.count("feed.json"), 0u);
    EXPECT_EQ(other_proxy.count("feed.json"), 0u);
}

TEST_F(Proxies, AVariableTheClientWouldRefuseIsSkippedForTheNext) {
    for (const std::string refused : {"http://[1.2.3.4]:3128", "http://[1]:3128", "http://[:::]:3128",
                                      "http://us@er@127.0.0.1:3128", "http://-bücher.example:3128"}) {
        proxy.clear_log();
        const auto choice = proxy_from_environment(environment({
            {"HTTPS_PROXY", refused},
            {"HTTP_PROXY", proxy.base_url()},
        }));
        EXPECT_EQ(fetch_with(choice), "through the proxy") << refused;
        EXPECT_EQ(proxy.count("feed.json"), 1u) << refused;
    }
    EXPECT_EQ(origin.count("feed.json"), 0u);
}

TEST_F(Proxies, EverySpellingTheClientTakesCarriesTheRequests) {
    for (const std::string spelling : {"HTTP://127.0.0.1:{}", "Http://127.0.0.1:{}", "http://127.0.0.1:{}/proxy",
                                       "HTTP://127.0.0.1:{}/proxy/"}) {
        const std::string text = fmt::format(fmt::runtime(spelling), proxy.port());
        proxy.clear_log();
        const auto choice = proxy_from_environment(environment({{"HTTP_PROXY", text}}));
        EXPECT_EQ(choice.proxy, text);
        EXPECT_EQ(fetch_with(choice), "through the proxy") << text;
        EXPECT_EQ(proxy.count("feed.json"), 1u) << text;
    }
    EXPECT_EQ(origin.count("feed.json"), 0u);
}

// The process never sets a locale, so the client alone would take such a
// host for a malformed URL and fail every request.
TEST_F(Proxies, AHostInOtherLettersCarriesTheRequests) {
    const auto choice =
        proxy_from_environment(environment({{"HTTPS_PROXY", fmt::format("http://ｌｏｃａｌｈｏｓｔ:{}", proxy.port())}}));
    EXPECT_EQ(fetch_with(choice), "through the proxy");
    EXPECT_EQ(proxy.count("feed.json"), 1u);
    EXPECT_EQ(origin.count("feed.json"), 0u);
}

TEST_F(Proxies, HostsOnTheNoProxyListAreReachedDirectly) {
    const auto choice = proxy_from_environment(environment({{"HTTP_PROXY", proxy.base_url()}, {"NO_PROXY", "127.0.0.1"}}));
    EXPECT_EQ(fetch_with(choice), "from the origin");
    EXPECT_EQ(proxy.count("feed.json"), 0u);
}

TEST_F(Proxies, TheClientNeverReadsTheEnvironmentItself) {
    ScopedVariable http("http_proxy", proxy.base_url());
    ScopedVariable all("ALL_PROXY", proxy.base_url());
    EXPECT_EQ(fetch_with(ProxyChoice{}), "from the origin");
    EXPECT_EQ(proxy.count("feed.json"), 0u);
}

class Tls : public ::testing::Test {
protected:
    ScratchFolder folder;
    test::TlsIdentity identity = test::make_self_signed_identity(folder.path());
    TestHttpServer server{folder.path(), identity};

    void SetUp() override { folder.write("feed.json", "secret"); }
};

TEST_F(Tls, ACertificateOutsideTheBuiltInRootsIsRefused) {
    // Were the system's store consulted, this would make the certificate trusted.
    ScopedVariable file("SSL_CERT_FILE", identity.certificate.string());
    ScopedVariable dir("SSL_CERT_DIR", folder.path().string());
    auto got = source_fetch(test::web_source(server), "feed.json", std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    const std::string text = display_patch_error(got.error());
    EXPECT_TRUE(text.starts_with(server.url("feed.json") + ": ")) << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

TEST_F(Tls, TheRootsGivenInTheSettingsAreTheOnesTrusted) {
    HttpAgentSettings settings;
    settings.root_certificates = test::read_file(identity.certificate);
    auto got = source_fetch(test::web_source(server, settings), "feed.json", std::nullopt, {});
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), "secret");
}

// Through a proxy an https request first opens a tunnel; the proxy's answer
// to that is not the server's response, which alone is judged.
TEST_F(Tls, ThroughAProxysTunnelOnlyTheServersAnswerIsJudged) {
    folder.write("a.pack", "0123456789");
    test::TunnelProxy tunnel;
    HttpAgentSettings settings;
    settings.root_certificates = test::read_file(identity.certificate);
    settings.proxy.proxy = tunnel.url();
    const ReleaseSource source = test::web_source(server, settings);

    auto slice = source_fetch(source, "a.pack", Slice{2, 3}, {});
    ASSERT_TRUE(slice.has_value()) << display_patch_error(slice.error());
    EXPECT_EQ(as_text(*slice), "234");

    auto missing = source_fetch(source, "nothing/here", std::nullopt, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(display_patch_error(missing.error()), server.url("nothing/here") + ": http status: 404");

    server.ignore_range("a.pack");
    auto ignored = source_fetch(source, "a.pack", Slice{2, 3}, {});
    ASSERT_FALSE(ignored.has_value());
    EXPECT_EQ(display_patch_error(ignored.error()), server.url("a.pack") + ": the server ignored the byte range");

    EXPECT_FALSE(tunnel.tunnels().empty());
    for (const auto& target : tunnel.tunnels()) EXPECT_EQ(target, fmt::format("127.0.0.1:{}", server.port()));
    EXPECT_EQ(server.count("nothing/here"), 1u);
    EXPECT_EQ(server.count("a.pack"), 2u);
}

TEST(BuiltInRoots, HoldAFixedListOfCertificates) {
    const auto roots = embedded_root_certificates();
    EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_GT(roots.size(), 100'000u);
}

class Timing : public ::testing::Test {
protected:
    ScratchFolder folder;
    TestHttpServer server{folder.path()};
    std::string content = test::patterned_content(200'000);
    HttpAgentSettings settings = [] {
        HttpAgentSettings s;
        s.read_timeout = 300ms;
        return s;
    }();

    void SetUp() override { folder.write("a.pack", content); }
};

TEST_F(Timing, APauseInTheProgressCallbackIsNotTheServersSilence) {
    bool paused = false;
    auto got = source_fetch(test::web_source(server, settings), "a.pack", std::nullopt, [&](std::uint64_t) {
        if (!std::exchange(paused, true)) std::this_thread::sleep_for(1200ms);
    });
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
    EXPECT_EQ(server.count("a.pack"), 1u);
}

TEST_F(Timing, ASlowButSteadyBodyNeverTimesOut) {
    server.slow_body("a.pack", 20'000, 100ms);  // about one second in all
    auto got = source_fetch(test::web_source(server, settings), "a.pack", std::nullopt, {});
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
    EXPECT_EQ(server.count("a.pack"), 1u);
}

TEST_F(Timing, ASilentServerFailsTheRead) {
    DiscardingReader reader;
    server.slow_body("a.pack", 50'000, 1500ms);
    const auto agent = build_http_agent(settings);
    auto got = agent.get(server.url("a.pack"), std::nullopt, reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpFailure::Kind::Transport);
    EXPECT_EQ(got.error().text, "timed out: nothing received for 300 ms");
}

// curl reads the body of a redirect it follows, to keep the connection; a
// server that stalls it is given up like any other that falls silent.
TEST_F(Timing, ARedirectWhoseBodyStallsFailsTheRead) {
    DiscardingReader reader;
    server.break_answer("a.pack", 302, TestHttpServer::BrokenBody::Stalls, 1, "/a.pack");
    const auto agent = build_http_agent(settings);
    const auto start = std::chrono::steady_clock::now();
    auto got = agent.get(server.url("a.pack"), std::nullopt, reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "timed out: nothing received for 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(server.count("a.pack"), 1u);
}

// A server that sends its status line at once and then one header line every
// `pace`, never ending the headers, until it is destroyed.
class TricklingHeaders {
public:
    explicit TricklingHeaders(std::chrono::milliseconds pace) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("trickling server: no socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, pace] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string line = "HTTP/1.1 200 OK\r\n";
            for (int i = 0; !stop_ && ::send(client, line.data(), line.size(), MSG_NOSIGNAL) > 0; ++i) {
                std::this_thread::sleep_for(pace);
                line = fmt::format("X-Line-{}: x\r\n", i);
            }
            ::close(client);
        });
    }
    ~TricklingHeaders() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/a", port_); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ResponseHeaders, MustArriveWithinTheReadLimitAsAWhole) {
    DiscardingReader reader;
    HttpAgentSettings settings;
    settings.read_timeout = 300ms;
    TricklingHeaders server(50ms);  // each line well inside the limit
    const auto agent = build_http_agent(settings);
    auto got = agent.get(server.url(), std::nullopt, reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "timed out: no response within 300 ms");
}

TEST(ResponseHeaders, InterimAnswersDoNotRestartTheReadLimit) {
    DiscardingReader reader;
    ScratchFolder folder;
    folder.write("a", "content");
    TestHttpServer server(folder.path());
    HttpAgentSettings settings;
    settings.read_timeout = 300ms;
    const auto agent = build_http_agent(settings);

    server.send_interim("a", 2, 100ms);  // the answer comes well inside the limit
    ASSERT_TRUE(agent.get(server.url("a"), std::nullopt, reader).has_value());

    server.send_interim("a", 20, 100ms);  // each one inside the limit, all of them far beyond it
    const auto start = std::chrono::steady_clock::now();
    auto got = agent.get(server.url("a"), std::nullopt, reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "timed out: no response within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(ResponseHeaders, InterimAnswersCountInsideThe64KiB) {
    ScratchFolder folder;
    folder.write("a", "content");
    TestHttpServer server(folder.path());
    const ReleaseSource source = test::web_source(server);

    server.send_interim("a", 2, 0ms, 20 * 1024);
    auto fits = source_fetch(source, "a", std::nullopt, {});
    ASSERT_TRUE(fits.has_value()) << display_patch_error(fits.error());
    EXPECT_EQ(as_text(*fits), "content");

    server.send_interim("a", 2, 0ms, 40 * 1024, 3);  // each one alone would fit
    auto too_large = source_fetch(source, "a", std::nullopt, {});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(display_patch_error(too_large.error()), server.url("a") + ": the response headers exceed 65536 bytes");
    EXPECT_EQ(server.count("a"), 4u);
}

TEST(ResponseHeaders, MayTakeAtMost64KiB) {
    ScratchFolder folder;
    folder.write("a", "content");
    TestHttpServer server(folder.path());
    const ReleaseSource source = test::web_source(server);

    server.pad_headers("a", 60 * 1024);
    auto fits = source_fetch(source, "a", std::nullopt, {});
    ASSERT_TRUE(fits.has_value()) << display_patch_error(fits.error());

    server.pad_headers("a", 65 * 1024, 3);
    auto too_large = source_fetch(source, "a", std::nullopt, {});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(display_patch_error(too_large.error()), server.url("a") + ": the response headers exceed 65536 bytes");
}

// The jobs fetch hundreds of small files and ranges in a row; each request
// reuses the idle connection rather than opening a new one.
TEST(ConnectionReuse, SequentialRequestsShareOneConnection) {
    ScratchFolder folder;
    folder.write("a", "1");
    folder.write("b", "2");
    TestHttpServer server(folder.path());
    const ReleaseSource source = test::web_source(server);
    constexpr int rounds = 100;
    for (int i = 0; i < rounds; ++i) {
        ASSERT_TRUE(source_fetch(source, "a", std::nullopt, {}).has_value());
        ASSERT_TRUE(source_fetch(source, "b", Slice{0, 1}, {}).has_value());
    }
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u * rounds);
    for (const auto& request : log) EXPECT_EQ(request.remote_port, log.front().remote_port);
}

// A failed request leaves nothing behind on the reused client: the next
// request is sent, and on the connection it had before wherever it stayed open.
TEST(ClientReuse, AFailedRequestLeavesTheClientAsItWas) {
    struct Collect final : HttpResponseReader {
        std::string body;
        bool on_response(long, std::optional<std::uint64_t>) override { return true; }
        bool on_body(std::span<const std::uint8_t> piece) override {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        }
    };
    ScratchFolder folder;
    folder.write("a", "content");
    TestHttpServer server(folder.path());
    std::string closed_port_url;
    {
        ScratchFolder empty;
        closed_port_url = TestHttpServer(empty.path()).url("a");
    }
    struct Case {
        std::string what;
        std::string url;
        std::optional<std::string> redirect;  // where the server sends the request for "a"
        std::string text;                     // the failure's text, when it is fixed
    };
    const Case cases[] = {
        {"a name that does not resolve", "http://updates.invalid/a", {}, "Could not resolve host: updates.invalid"},
        {"a malformed URL", "http://[zz/a", {}, ""},
        {"no server listening", closed_port_url, {}, ""},
        {"a redirect to a refused scheme", server.url("a"), "ftp://127.0.0.1/a", ""},
        {"a redirect to a name that does not resolve", server.url("a"), "http://updates.invalid/a",
         "Could not resolve host: updates.invalid"},
        {"a request that cannot be prepared", "http://127.0.0.1/" + std::string(9'000'000, 'a'), {}, ""},
    };

    const auto agent = build_http_agent(HttpAgentSettings{});
    Collect first;
    ASSERT_TRUE(agent.get(server.url("a"), std::nullopt, first).has_value());
    for (const auto& c : cases) {
        if (c.redirect) server.redirect_to("a", *c.redirect);
        Collect failed;
        auto got = agent.get(c.url, std::nullopt, failed);
        ASSERT_FALSE(got.has_value()) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(got.error().text, c.text) << c.what;
        }
        for (const auto& range : {std::optional<std::string>(), std::optional<std::string>("bytes=1-3")}) {
            Collect next;
            auto again = agent.get(server.url("a"), range, next);
            ASSERT_TRUE(again.has_value()) << c.what << ": " << again.error().text;
            EXPECT_EQ(next.body, range ? "ont" : "content") << c.what;
        }
    }
    // Every request reached the server on the first request's connection.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1 + 2 * std::size(cases) + 2);
    for (const auto& request : log) EXPECT_EQ(request.remote_port, log.front().remote_port) << request.target;
}

// The idle lifetime shortened to a second; the launcher's own 15 seconds are
// watched by a slower test of their own.
class IdleConnections : public ::testing::Test {
protected:
    test::KeepAliveServer server;
    HttpAgentSettings settings = [] {
        HttpAgentSettings s;
        s.idle_connection_lifetime = 1s;
        return s;
    }();

    static void expect_answer(const HttpAgent& agent, const std::string& url) {
        DiscardingReader reader;
        auto got = agent.get(url, std::nullopt, reader);
        EXPECT_TRUE(got.has_value()) << got.error().text;
    }
};

TEST_F(IdleConnections, AConnectionKeptInUseStaysOpenAndOneLeftIdleIsClosed) {
    const auto agent = build_http_agent(settings);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(400ms);
        expect_answer(agent, server.url());
    }
    EXPECT_EQ(server.connections(), 1);  // never idle for the lifetime

    // Nobody asks for anything more: the client closes the connection itself.
    const auto idle = server.wait_for_close(10s);
    ASSERT_TRUE(idle.has_value()) << "the connection was left open";
    EXPECT_GE(*idle, 1s);

    // And the next request opens a new one.
    expect_answer(agent, server.url());
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.answers(), 5);
}

TEST_F(IdleConnections, ARequestLongerThanTheLifetimeKeepsItsConnection) {
    ScratchFolder folder;
    const std::string content = test::patterned_content(40'000);
    folder.write("a.pack", content);
    TestHttpServer slow(folder.path());
    slow.slow_body("a.pack", 10'000, 500ms);  // two seconds of body
    const auto agent = build_http_agent(settings);
    auto got = source_fetch(ReleaseSource{location::Https{slow.base_url(), agent}}, "a.pack", std::nullopt, {});
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
    EXPECT_EQ(slow.count("a.pack"), 1u);
}

TEST_F(IdleConnections, CloseWithTheClient) {
    settings.idle_connection_lifetime = 60s;
    {
        const auto agent = build_http_agent(settings);
        const auto copy = agent;
        expect_answer(copy, server.url());
    }
    const auto idle = server.wait_for_close(30s);
    ASSERT_TRUE(idle.has_value());
    EXPECT_LT(*idle, 30s);  // with the client, not when the lifetime ran out
}

}  // namespace
}  // namespace mb
