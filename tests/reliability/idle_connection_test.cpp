// A client that sits idle lets its connection go: the server sees it closed
// some 15 seconds after the last answer, with no further request to prompt it.

#include <chrono>

#include <gtest/gtest.h>

#include "feed/http_agent.hpp"
#include "tests/support/keep_alive_server.hpp"

namespace mb {
namespace {

using namespace std::chrono_literals;

TEST(IdleConnection, IsClosedFifteenSecondsAfterTheLastAnswer) {
    struct Discard final : HttpResponseReader {
        bool on_response(long, std::optional<std::uint64_t>) override { return true; }
        bool on_body(std::span<const std::uint8_t>) override { return true; }
    } reader;
    test::KeepAliveServer server;
    const auto agent = build_http_agent(HttpAgentSettings{});
    ASSERT_EQ(agent.settings().idle_connection_lifetime, 15s);
    auto got = agent.get(server.url(), std::nullopt, reader);
    ASSERT_TRUE(got.has_value()) << got.error().text;

    const auto idle = server.wait_for_close(25s);
    ASSERT_TRUE(idle.has_value()) << "still open 25 s after the answer";
    EXPECT_GE(*idle, 15s);
    EXPECT_LE(*idle, 20s);
    EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace mb
