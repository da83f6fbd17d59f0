#include <gtest/gtest.h>

#include "feed/url_display.hpp"

namespace mb {
namespace {

TEST(UrlForDisplay, HidesThePasswordAndNothingElse) {
    struct Case {
        std::string_view url;
        std::string_view shown;
    };
    const Case cases[] = {
        {"https://user:secret@releases.example/live/", "https://user:***@releases.example/live/"},
        {"http://user:secret@127.0.0.1:8080/feed.json", "http://user:***@127.0.0.1:8080/feed.json"},
        {"https://user:@host/", "https://user:***@host/"},
        {"https://:secret@host", "https://:***@host"},
        {"https://user:p@ss:word@host/x", "https://user:***@host/x"},  // the host follows the last '@'
        {"https://user@host/", "https://user@host/"},
        {"https://host:8443/live/", "https://host:8443/live/"},
        {"https://host/a:b@c", "https://host/a:b@c"},    // '@' in the path is no user part
        {"https://host?x=a:b@c", "https://host?x=a:b@c"},  // nor in the query
        {"https://", "https://"},
        {"releases/live", "releases/live"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_for_display(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace mb
