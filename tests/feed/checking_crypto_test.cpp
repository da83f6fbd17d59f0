// The crypto library the release checks use, when it cannot be set up: the
// reason names what is missing, so that no caller takes it for a verdict on
// the release.

#include "feed/checking_crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mb {
namespace {

TEST(CheckingCrypto, ASetUpThatFailsSaysWhy) {
    struct Case {
        const char* provider;
        std::string reason_starts;
    };
    // No such provider at all; the base provider, which offers no digest.
    const Case cases[] = {{"no-such-provider", "OpenSSL's no-such-provider provider: "},
                          {"base", "OpenSSL's SHA-256: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const auto crypto = make_checking_crypto(c.provider);
        ASSERT_FALSE(crypto);
        EXPECT_TRUE(crypto.error().starts_with(c.reason_starts)) << crypto.error();
        EXPECT_GT(crypto.error().size(), c.reason_starts.size()) << "no reason after the name";
    }
    EXPECT_TRUE(checking_crypto()) << checking_crypto().error();
}

}  // namespace
}  // namespace mb
