#pragma once
// The game release in a folder, signed with the key the launcher trusts, and
// the folder it is to be installed in, for tests that run the launcher on it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/reliability/reliability_support.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test::reliability {

class GameReleaseForTheLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        spec_ = game_release();
        build_release(scratch_ / "release", spec_, launcher_signer());
        expected_ = expected_install(spec_);
    }

    std::string release() const { return (scratch_ / "release").string(); }
    std::filesystem::path install() const { return scratch_ / "install"; }

    ScratchFolder scratch_;
    ReleaseSpec spec_;
    ExpectedInstall expected_;
};

}  // namespace mb::test::reliability
