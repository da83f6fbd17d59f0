// A run cut off while writing leaves a ".patch-tmp" sibling. Writing the same
// file again consumes it, but a file that is already right, or that a later
// patch removes, is never written again: the repair must clear those too.

#include <gtest/gtest.h>

#include "launcher/repair_job.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test::reliability {
namespace {

TEST(LeftoverTemporaries, TheRepairRemovesThemBesideFilesItDoesNotRewrite) {
    ScratchFolder scratch;
    const ReleaseSpec spec = game_release();
    const JobContext context = folder_release_context(scratch.path(), spec);
    const fs::path& install = context.install_folder;
    ASSERT_TRUE(repair_job(context, silent_notify));

    // Beside a file that is right, and where the second patch adds a file the third removes.
    write_file(install / "big/world.bin.patch-tmp", "half of the new bytes");
    write_file(install / "deep/a/b/c/d.txt.patch-tmp", "four fol");
    write_file(install / "Sounds/unrelated.patch-tmp", "not ours to judge");

    auto repaired = repair_job(context, silent_notify);
    ASSERT_TRUE(repaired) << display_patch_error(repaired.error());
    EXPECT_EQ(*repaired, 0u);
    EXPECT_FALSE(fs::exists(install / "big/world.bin.patch-tmp"));
    EXPECT_FALSE(fs::exists(install / "deep")) << "the emptied folders stay";
    // Only siblings of paths the release names are touched.
    EXPECT_TRUE(fs::exists(install / "Sounds/unrelated.patch-tmp"));
}

// A game may ship a file whose name ends as a temporary's does: it is a file
// of the release like any other, and the install settles with it in place.
TEST(LeftoverTemporaries, AReleaseFileNamedLikeATemporaryStays) {
    ScratchFolder scratch;
    ReleaseSpec spec;
    spec.base = BaseSpec{1000, {{"a.txt", "a"}, {"a.txt.patch-tmp", "shipped"}, {"Sub/b.bin", "b"},
                                {"sub/B.BIN.patch-tmp", "shipped too"}}};
    const JobContext context = folder_release_context(scratch.path(), spec);

    for (const std::uint64_t differing : {4u, 0u, 0u}) {
        auto repaired = repair_job(context, silent_notify);
        ASSERT_TRUE(repaired) << display_patch_error(repaired.error());
        EXPECT_EQ(*repaired, differing);
        EXPECT_EQ(install_problems(context.install_folder, expected_install(spec)), "");
    }
}

}  // namespace
}  // namespace mb::test::reliability
