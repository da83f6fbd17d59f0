#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/release_source.hpp"
#include "launcher/entry.hpp"

namespace mb {
namespace {

TEST(IsLocalHost, KnowsThisMachineByNameAndAddressOnly) {
    struct Case {
        std::string_view rest;
        bool local;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LOCALHOST:8080/live/", true},
        {"LocalHost/feed", true},
        {"127.0.0.1", true},
        {"127.45.6.7:8080/x", true},
        {"[::1]:8080/live", true},
        {"[0:0:0:0:0:0:0:1]/", true},
        {"user@localhost:80/", true},
        {"user:pw@127.0.0.1", true},
        {"localhost?query", true},
        {"localhost#fragment", true},
        {"localhost.", false},
        {"localhost.example", false},
        {"0.0.0.0", false},
        {"::1", false},  // the host is the empty text before the first ':'
        {"localhost@example.com", false},
        {"", false},
        {"127.0.0.1a", false},
        {"127.0.0", false},
        {"127.0.0.1.5", false},
        {"127.0.0.256", false},
        {"0127.0.0.1", false},
        {"128.0.0.1", false},
        {"[::2]", false},
        {"[::ffff:127.0.0.1]", false},
        {"example.com/localhost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_host(c.rest), c.local) << c.rest;
}

TEST(OpenReleaseSource, ClassifiesTheFeedText) {
    struct Case {
        std::string_view feed;
        std::optional<std::string_view> base_url;  // none: a folder
    };
    const Case cases[] = {
        {"https://releases.example/live", "https://releases.example/live/"},
        {"https://releases.example/live/", "https://releases.example/live/"},
        {"https://", "https://"},  // already ends in "/"
        {"http://localhost:8080/live", "http://localhost:8080/live/"},
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"HTTPS://releases.example/", std::nullopt},
        {"HTTP://example.com/", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"http:/example.com", std::nullopt},
        {"releases/live", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto source = open_release_source(c.feed);
        ASSERT_TRUE(source.has_value()) << c.feed;
        if (c.base_url) {
            const auto* web = std::get_if<location::Https>(&source->location);
            ASSERT_NE(web, nullptr) << c.feed;
            EXPECT_EQ(web->base_url, *c.base_url);
        } else {
            const auto* folder = std::get_if<location::Folder>(&source->location);
            ASSERT_NE(folder, nullptr) << c.feed;
            EXPECT_EQ(folder->path.string(), c.feed);
        }
    }
}

TEST(OpenReleaseSource, RefusesPlainHttpOffThisMachine) {
    for (const std::string_view feed : {"http://example.com/live/", "http://", "http://::1/", "http://0.0.0.0/",
                                        "http://localhost@example.com/"}) {
        auto source = open_release_source(feed);
        ASSERT_FALSE(source.has_value()) << feed;
        EXPECT_EQ(source.error(), std::string(feed) + ": a feed over plain http must be on this machine; use https");
    }
}

TEST(OpenReleaseSource, RefusalShowsNoPassword) {
    auto source = open_release_source("http://user:secret@example.com/live/");
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error(),
              "http://user:***@example.com/live/: a feed over plain http must be on this machine; use https");
}

TEST(LauncherMain, EndsWithCodeTwoForPlainHttpOffThisMachine) {
    const std::vector<std::string> argv = {"MarivoltBrondal", "--feed", "http://example.com/live/", "--check"};
    ::testing::internal::CaptureStderr();
    const auto code = launcher_main(argv, [](const CommandLineOptions&, JobContext) -> std::uint8_t { return 0; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code.exit_code, 2);
    EXPECT_EQ(err, "http://example.com/live/: a feed over plain http must be on this machine; use https\n");
}

}  // namespace
}  // namespace mb
