#include "platform/environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mb::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

// Hidden while the action runs, and afterwards as it was for the programs
// started later: with its value, empty, or not set at all.
TEST(WithoutVariable, HidesItForTheActionAlone) {
    constexpr const char* name = "MB_TEST_HIDDEN_VARIABLE";
    for (const std::optional<std::string>& before : {std::optional<std::string>("/tmp/keys.log"),
                                                     std::optional<std::string>(""), std::optional<std::string>()}) {
        if (before) ::setenv(name, before->c_str(), 1);
        else ::unsetenv(name);
        bool ran = false;
        without_variable(name, [&] {
            ran = true;
            EXPECT_EQ(variable(name), std::nullopt);
        });
        EXPECT_TRUE(ran);
        EXPECT_EQ(variable(name), before);
    }
    ::unsetenv(name);
}

}  // namespace
}  // namespace mb::platform
