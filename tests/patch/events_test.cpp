/*
 * Pins the integer values and printed names of the three patch stages, the index of each
 * WorkerEvent alternative, and that silent_notify can be stored as an EventSink and called with
 * several kinds of event.
 */
#include "brondal-patch/events.hpp"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(Events, StagesHaveTheirBytesAndPrintedNames) {
    EXPECT_EQ(static_cast<int>(Stage::Download), 0);
    EXPECT_EQ(static_cast<int>(Stage::Apply), 1);
    EXPECT_EQ(static_cast<int>(Stage::Verify), 2);
    EXPECT_EQ(stage_name(Stage::Download), "download");
    EXPECT_EQ(stage_name(Stage::Apply), "apply");
    EXPECT_EQ(stage_name(Stage::Verify), "verify");
}

TEST(Events, VariantsKeepTheirOrder) {
    // Each alternative is built explicitly, so reordering the variant's alternatives changes an
    // index and fails here.
    EXPECT_EQ(WorkerEvent(event::CheckResult{}).index(), 0u);
    EXPECT_EQ(WorkerEvent(event::StageStarted{Stage::Verify}).index(), 1u);
    EXPECT_EQ(WorkerEvent(event::Progress{1, 2}).index(), 2u);
    EXPECT_EQ(WorkerEvent(event::Finished{3}).index(), 3u);
    EXPECT_EQ(WorkerEvent(event::Failed{"x"}).index(), 4u);
}

TEST(Events, SilentNotifyTakesEveryEvent) {
    const EventSink sink = silent_notify;
    sink(event::Progress{0, 0});
    // A thousand-character failure message checks that the silent sink accepts long payloads as
    // readily as empty ones.
    sink(event::Failed{std::string(1000, 'x')});
    sink(event::CheckResult{});
}

}  // namespace
}  // namespace mb
