// An install counts as fresh until "q7.wdf" exists, and a fresh install is
// brought in whole by the next update. So when an install is put right from
// nothing, "q7.wdf" must be the last file written: a run cut off before it
// leaves a fresh install, never one that looks existing with files missing.

#include <gtest/gtest.h>

#include <variant>

#include "brondal-patch/events.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/status_job.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test::reliability {
namespace {

TEST(FreshInstallOrder, TheArchiveThatMarksAnInstallIsWrittenLast) {
    ScratchFolder scratch;
    const ReleaseSpec spec = game_release();
    const JobContext context = folder_release_context(scratch.path(), spec);
    const fs::path& install = context.install_folder;

    // Looks at the install just before the last file of the Apply stage is written.
    std::optional<Stage> stage;
    std::optional<bool> fresh_before_last;
    std::string missing_before_last;
    const EventSink sink = [&](const WorkerEvent& event) {
        if (const auto* started = std::get_if<event::StageStarted>(&event)) stage = started->stage;
        const auto* progress = std::get_if<event::Progress>(&event);
        if (stage != Stage::Apply || !progress || progress->total == 0 || progress->done + 1 != progress->total) return;
        fresh_before_last = read_install_state(install).value_or(false);
        ExpectedInstall all_but_marker = expected_install(spec);
        all_but_marker.erase("q7.wdf");
        missing_before_last = install_problems(install, all_but_marker);
    };

    auto repaired = repair_job(context, sink);
    ASSERT_TRUE(repaired) << display_patch_error(repaired.error());
    ASSERT_TRUE(fresh_before_last.has_value());
    EXPECT_TRUE(*fresh_before_last) << "the install stopped looking fresh before its last file";
    // Every other file is in place already (the patch cache is still there).
    EXPECT_EQ(missing_before_last.find(" is missing"), std::string::npos) << missing_before_last;
    EXPECT_EQ(missing_before_last.find(" has other content"), std::string::npos) << missing_before_last;
    EXPECT_EQ(install_problems(install, expected_install(spec)), "");
}

}  // namespace
}  // namespace mb::test::reliability
