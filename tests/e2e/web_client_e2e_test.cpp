// The built launcher's web client as a user meets it: a feed host whose name
// does not resolve, and the proxy variables as the client reads them.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/tls_identity.hpp"

namespace mb::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WebClient : public LauncherRunTest {};

TEST_F(WebClient, AFeedHostThatDoesNotResolveShowsTheLookupFailureAfterThreeAttempts) {
    const auto start = std::chrono::steady_clock::now();
    const auto check =
        run_launcher(MB_LAUNCHER_EXE, {"--feed", "https://updates.invalid/live/", "--install", install.string(), "--check"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err, "https://updates.invalid/live/feed.json: Could not resolve host: updates.invalid\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);  // both waits between the attempts
}

// A variable the client cannot use gives way to the next; one it can use is
// used however its scheme is written and whatever path follows its port.
TEST_F(WebClient, ProxyVariablesAreTakenAsTheClientTakesThem) {
    const auto built = test::build_release(release, sample_release(), signer);
    test::TestHttpServer proxy(release);  // serves whatever it is asked for through it
    std::string origin;
    {
        test::ScratchFolder empty;
        origin = test::TestHttpServer(empty.path()).base_url();  // nobody listens there now
    }
    const std::string at = fmt::format("127.0.0.1:{}", proxy.port());
    const std::vector<std::map<std::string, std::string>> cases = {
        {{"HTTPS_PROXY", "http://[1.2.3.4]:3128"}, {"HTTP_PROXY", proxy.base_url()}},
        {{"HTTP_PROXY", "HTTP://" + at + "/proxy"}},
        {{"HTTPS_PROXY", "Http://" + at}},
        // A host in other letters, in a process that never sets a locale.
        {{"HTTPS_PROXY", fmt::format("http://ｌｏｃａｌｈｏｓｔ:{}", proxy.port())}},
        {{"HTTPS_PROXY", "http://-bücher.example:3128"}, {"HTTP_PROXY", proxy.base_url()}},
    };
    for (const auto& variables : cases) {
        const std::string what = variables.begin()->second;
        proxy.clear_log();
        test::RunOptions options;
        options.unset_env = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"};
        for (const auto& [name, value] : variables) {
            std::erase(options.unset_env, name);
            options.env[name] = value;
        }
        const auto check = test::run_process(
            {MB_LAUNCHER_EXE, "--feed", origin, "--install", install.string(), "--check"}, options);
        EXPECT_EQ(check.exit_code, 0) << what << ": " << check.err;
        EXPECT_EQ(check.out, status_line_for(1000, 1002, 2, fresh_download_bytes(built.feed), true) + "\n") << what;
        ASSERT_GE(proxy.count("feed.json"), 1U) << what;
        EXPECT_EQ(proxy.requests().front().target, origin + "feed.json") << what;
    }
}

// Of what the client's libraries read from the environment, only the proxy
// variables are the launcher's settings: nothing else writes the secrets of
// its TLS connections to a file, or trusts a certificate outside the roots
// built into the program.
TEST_F(WebClient, NoVariableWritesTlsSecretsOrAddsTrustedRoots) {
    test::build_release(release, sample_release(), signer);
    const test::TlsIdentity identity = test::make_self_signed_identity(scratch.path());
    test::TestHttpServer server(release, identity);
    const auto key_log = scratch / "keys.log";
    test::RunOptions options;
    options.unset_env = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    options.env = {{"SSLKEYLOGFILE", key_log.string()},
                   {"SSL_CERT_FILE", identity.certificate.string()},
                   {"SSL_CERT_DIR", scratch.path().string()},
                   {"CURL_CA_BUNDLE", identity.certificate.string()}};
    const auto check = test::run_process(
        {MB_LAUNCHER_EXE, "--feed", server.base_url(), "--install", install.string(), "--check"}, options);
    // The handshake went as far as the server's certificate, past every secret of its own.
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_TRUE(check.err.starts_with(server.url("feed.json") + ": ")) << check.err;
    EXPECT_NE(check.err.find("certificate"), std::string::npos) << check.err;
    EXPECT_TRUE(!fs::exists(key_log) || fs::file_size(key_log) == 0) << test::read_file(key_log);
}

}  // namespace
}  // namespace mb::e2e
