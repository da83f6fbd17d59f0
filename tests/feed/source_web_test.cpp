#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "feed/source_fetch.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

using namespace std::chrono_literals;
using test::ScratchFolder;
using test::TestHttpServer;

constexpr std::size_t pack_size = 300'000;

class WebSource : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string content = test::patterned_content(pack_size);
    TestHttpServer server{folder.path()};
    ReleaseSource source = test::web_source(server);
    std::vector<std::uint64_t> reports;
    ProgressFn progress = [this](std::uint64_t n) { reports.push_back(n); };

    void SetUp() override {
        folder.write("packs/a.pack", content);
        folder.write("empty", "");
    }

    Result<Bytes> fetch(std::string_view name, std::optional<Slice> slice = std::nullopt) {
        return source_fetch(source, name, slice, progress);
    }

    std::uint64_t reported() const { return std::accumulate(reports.begin(), reports.end(), std::uint64_t{0}); }

    std::string failure_text(const Result<Bytes>& got) {
        EXPECT_FALSE(got.has_value());
        if (got) return {};
        EXPECT_TRUE(std::holds_alternative<PatchError::Wrapped>(got.error().value()));
        return display_patch_error(got.error());
    }
};

TEST_F(WebSource, WholeFileArrivesInPiecesOfAtMost64KiB) {
    auto got = fetch("packs/a.pack");
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
    EXPECT_EQ(reported(), content.size());
    for (const auto n : reports) EXPECT_LE(n, 65536u);
    ASSERT_EQ(server.count("packs/a.pack"), 1u);
    EXPECT_FALSE(server.requests().front().range.has_value());
}

TEST_F(WebSource, SliceSendsItsRangeWithTheLastByteInclusive) {
    auto got = fetch("packs/a.pack", Slice{1000, 70'000});
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content.substr(1000, 70'000));
    EXPECT_EQ(reported(), 70'000u);
    EXPECT_EQ(server.requests().front().range, "bytes=1000-70999");
}

TEST_F(WebSource, EmptyBodyGivesEmptyBytesAndNoProgress) {
    auto got = fetch("empty");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(WebSource, BodyWithoutLengthIsReadToItsEnd) {
    server.serve_chunked("packs/a.pack");
    auto got = fetch("packs/a.pack");
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
}

TEST_F(WebSource, ServerErrorsAreRetriedWithGrowingWaits) {
    server.fail_status("packs/a.pack", 503, 2);
    auto got = fetch("packs/a.pack");
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_GE(log[1].at - log[0].at, 250ms);
    EXPECT_GE(log[2].at - log[1].at, 500ms);
}

TEST_F(WebSource, ThreeServerErrorsFailWithTheLastStatus) {
    server.fail_status("packs/a.pack", 503, 3);
    auto got = fetch("packs/a.pack");
    EXPECT_EQ(failure_text(got), server.url("packs/a.pack") + ": http status: 503");
    EXPECT_EQ(server.count("packs/a.pack"), 3u);
}

TEST_F(WebSource, ClientErrorsEndTheFetchAtOnce) {
    for (const int status : {404, 403, 499}) {
        server.clear_log();
        server.fail_status("packs/a.pack", status);
        auto got = fetch("packs/a.pack", Slice{0, 10});
        EXPECT_EQ(failure_text(got), server.url("packs/a.pack") + ": http status: " + std::to_string(status));
        EXPECT_EQ(server.count("packs/a.pack"), 1u);
    }
    auto missing = fetch("nothing/here");
    EXPECT_EQ(failure_text(missing), server.url("nothing/here") + ": http status: 404");
    EXPECT_EQ(server.count("nothing/here"), 1u);
}

// The final response is judged as its headers end: when its status alone
// decides the fetch, a body that then breaks off, never comes or comes short
// neither turns it into a transport failure nor holds it for the read limit.
TEST_F(WebSource, TheStatusDecidesAsSoonAsTheHeadersEnd) {
    using Body = TestHttpServer::BrokenBody;
    struct Case {
        int status;
        std::optional<Slice> slice;
        std::size_t requests;
        std::string cause;
    };
    const Case cases[] = {
        {404, std::nullopt, 1, "http status: 404"},
        {404, Slice{10, 20}, 1, "http status: 404"},
        {503, std::nullopt, 3, "http status: 503"},
        {200, Slice{10, 20}, 1, "the server ignored the byte range"},
    };
    for (const auto& c : cases) {
        for (const Body body : {Body::Closes, Body::Stalls, Body::Short}) {
            const std::string what = fmt::format("{} {} body {}", c.status, c.slice ? "slice" : "whole",
                                                 static_cast<int>(body));
            server.clear_log();
            reports.clear();
            server.break_answer("packs/a.pack", c.status, body, static_cast<int>(c.requests));
            const auto start = std::chrono::steady_clock::now();
            auto got = fetch("packs/a.pack", c.slice);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(failure_text(got), server.url("packs/a.pack") + ": " + c.cause) << what;
            EXPECT_EQ(server.count("packs/a.pack"), c.requests) << what;
            EXPECT_TRUE(reports.empty()) << what;  // no byte of a body was taken
            EXPECT_LT(took, 10s) << what;  // well under the read limit of 30 seconds
        }
    }
}

TEST_F(WebSource, CredentialsGoWithTheRequestButNotIntoTheText) {
    const std::string base = fmt::format("http://user:secret@127.0.0.1:{}/", server.port());
    const ReleaseSource with_credentials{location::Https{base, build_http_agent(HttpAgentSettings{})}};
    auto got = source_fetch(with_credentials, "nothing/here", std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(display_patch_error(got.error()),
              fmt::format("http://user:***@127.0.0.1:{}/nothing/here: http status: 404", server.port()));
    ASSERT_EQ(server.count("nothing/here"), 1u);
    EXPECT_EQ(server.requests().front().authorization, "Basic dXNlcjpzZWNyZXQ=");  // user:secret
}

TEST_F(WebSource, IgnoredRangeEndsTheFetchAtOnce) {
    server.ignore_range("packs/a.pack");
    auto got = fetch("packs/a.pack", Slice{10, 20});
    EXPECT_EQ(failure_text(got), server.url("packs/a.pack") + ": the server ignored the byte range");
    EXPECT_EQ(server.count("packs/a.pack"), 1u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(WebSource, BrokenBodyIsFetchedAgainAndItsProgressStays) {
    server.cut_after("packs/a.pack", 100'000);
    auto got = fetch("packs/a.pack");
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
    EXPECT_EQ(reported(), content.size() + 100'000);
    EXPECT_EQ(server.count("packs/a.pack"), 2u);
}

TEST_F(WebSource, BrokenBodyEveryTimeFailsWithTheClientsText) {
    server.cut_after("packs/a.pack", 1000, 3);
    auto got = fetch("packs/a.pack");
    const std::string text = failure_text(got);
    EXPECT_TRUE(text.starts_with(server.url("packs/a.pack") + ": ")) << text;
    EXPECT_GT(text.size(), server.url("packs/a.pack").size() + 2);
    EXPECT_EQ(server.count("packs/a.pack"), 3u);
}

TEST_F(WebSource, TenRedirectsAreFollowedButNotEleven) {
    server.redirect_chain("packs/a.pack", 10);
    auto ten = fetch("packs/a.pack");
    ASSERT_TRUE(ten.has_value()) << display_patch_error(ten.error());
    EXPECT_EQ(as_text(*ten), content);

    server.redirect_chain("packs/a.pack", 11);
    server.clear_log();
    auto eleven = fetch("packs/a.pack");
    const std::string text = failure_text(eleven);
    EXPECT_TRUE(text.starts_with(server.url("packs/a.pack") + ": ")) << text;
    EXPECT_NE(text.find("redirect"), std::string::npos) << text;
    EXPECT_EQ(server.count("hop/11/packs/a.pack"), 0u);
}

TEST_F(WebSource, AFirstAttemptRedirectedNowhereIsFollowedByTheNext) {
    for (const std::string location : {"ftp://127.0.0.1/packs/a.pack", "http://updates.invalid/packs/a.pack"}) {
        server.clear_log();
        server.redirect_to("packs/a.pack", location);
        auto got = fetch("packs/a.pack", Slice{10, 20});
        ASSERT_TRUE(got.has_value()) << location << ": " << display_patch_error(got.error());
        EXPECT_EQ(as_text(*got), content.substr(10, 20)) << location;
        EXPECT_EQ(server.count("packs/a.pack"), 2u) << location;
    }
}

// A server that keeps sending "102 Processing" holds the attempt no longer
// than the read limit; the next attempt is then made.
TEST_F(WebSource, InterimAnswersWithoutEndAreGivenUpAndRetried) {
    HttpAgentSettings settings;
    settings.read_timeout = 300ms;
    source = test::web_source(server, settings);
    server.send_interim("packs/a.pack", 20, 100ms);
    auto got = fetch("packs/a.pack");
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_LT(log[1].at - log[0].at, 20 * 100ms);  // given up at the limit, not after all twenty answers
}

TEST_F(WebSource, RedirectedRangeKeepsItsRange) {
    server.redirect_chain("packs/a.pack", 2);
    auto got = fetch("packs/a.pack", Slice{5, 5});
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), content.substr(5, 5));
    EXPECT_EQ(server.requests().back().range, "bytes=5-9");
}

TEST(WebSourceUnreachable, NoServerFailsAfterThreeAttempts) {
    std::string url;
    {
        ScratchFolder folder;
        TestHttpServer gone(folder.path());
        url = gone.base_url();
    }
    const ReleaseSource source{location::Https{url, build_http_agent(HttpAgentSettings{})}};
    const auto start = std::chrono::steady_clock::now();
    auto got = source_fetch(source, "feed.json", std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    const std::string text = display_patch_error(got.error());
    EXPECT_TRUE(text.starts_with(url + "feed.json: ")) << text;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);  // both waits were taken
}

TEST(WebSourceUnreachable, ANameThatDoesNotResolveFailsAfterThreeAttemptsWithTheClientsText) {
    const ReleaseSource source{location::Https{"https://updates.invalid/live/", build_http_agent(HttpAgentSettings{})}};
    const auto start = std::chrono::steady_clock::now();
    auto got = source_fetch(source, "feed.json", std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(display_patch_error(got.error()),
              "https://updates.invalid/live/feed.json: Could not resolve host: updates.invalid");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);  // both waits were taken
}

// The whole allowance is read and no more; the rest of the body is left.
TEST(WebSourceAllowance, ABodyLongerThanOneGibibyteYieldsItsFirstGibibyte) {
    ScratchFolder folder;
    {
        // Sparse: costs no disk and reads as zeros.
        std::ofstream out(folder / "huge.pack", std::ios::binary);
        out.seekp(static_cast<std::streamoff>(fetch_body_allowance));
        out.put('\x7f');
    }
    TestHttpServer server(folder.path());
    std::uint64_t reported = 0;
    auto got = source_fetch(test::web_source(server), "huge.pack", std::nullopt,
                            [&](std::uint64_t n) { reported += n; });
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(got->size(), fetch_body_allowance);
    EXPECT_EQ(reported, fetch_body_allowance);
    EXPECT_EQ(got->back(), 0);
    EXPECT_EQ(server.count("huge.pack"), 1u);
}

}  // namespace
}  // namespace mb
