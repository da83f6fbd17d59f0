// The window's state steps, without a GUI: worker events, the phase machine,
// the bar smoothing and the repaint policy.

#include <gtest/gtest.h>

#include <cmath>

#include "feed/transfer.hpp"
#include "launcher/window/frame.hpp"
#include "tests/window/headless.hpp"

namespace mb {
namespace {

using test::make_test_app;

InstallStatus status_with(std::uint64_t patches, bool program_outdated, bool fresh) {
    InstallStatus s;
    s.patch_count = patches;
    s.download_bytes = 123;
    s.installed = ContentVersion{1020};
    s.latest = ContentVersion{1021};
    s.program_outdated = program_outdated;
    s.fresh_install = fresh;
    return s;
}

std::vector<WorkerCommand> drain(Receiver<WorkerCommand>& commands) {
    std::vector<WorkerCommand> sent;
    while (auto command = commands.try_receive()) sent.push_back(*command);
    return sent;
}

TEST(WorkerEventTest, CheckResultDecidesBetweenDownloadAndReady) {
    struct Case {
        InstallStatus status;
        Phase phase;
    };
    InstallStatus nothing_but_bytes = status_with(0, false, false);
    nothing_but_bytes.download_bytes = 1 << 20;  // plays no part in the decision
    const Case cases[] = {
        {status_with(2, false, false), Phase::Download},
        {status_with(0, true, false), Phase::Download},
        {status_with(0, false, true), Phase::Download},
        {status_with(0, false, false), Phase::Ready},
        {nothing_but_bytes, Phase::Ready},
    };
    for (const Case& c : cases) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.progress = 0.5f;
        apply_worker_event(app, event::CheckResult{c.status}, 1.0);
        EXPECT_EQ(app.phase, c.phase);
        EXPECT_FALSE(app.busy);
        EXPECT_EQ(app.progress, 0.0f);
        ASSERT_TRUE(app.status.has_value());
        EXPECT_EQ(*app.status, c.status);
    }
}

TEST(WorkerEventTest, StageStartedEntersItsPhaseAndKeepsTheSpeed) {
    const std::pair<Stage, Phase> stages[] = {
        {Stage::Download, Phase::Download}, {Stage::Apply, Phase::Apply}, {Stage::Verify, Phase::Verify}};
    for (const auto& [stage, phase] : stages) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.busy = false;
        app.progress = 0.7f;
        app.done = 7;
        app.total = 10;
        app.speed = 4096;
        app.speed_sample = SpeedSample{3.0, 7};
        apply_worker_event(app, event::StageStarted{stage}, 4.0);
        EXPECT_EQ(app.phase, phase);
        EXPECT_TRUE(app.busy);
        EXPECT_EQ(app.progress, 0.0f);
        EXPECT_EQ(app.done, 0u);
        EXPECT_EQ(app.total, 0u);
        EXPECT_FALSE(app.speed_sample.has_value());
        EXPECT_EQ(app.speed, 4096);
    }
}

TEST(WorkerEventTest, ProgressSetsTheFractionAndAFullBarForAnEmptyTotal) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    app.phase = Phase::Apply;
    apply_worker_event(app, event::Progress{3, 8}, 1.0);
    EXPECT_EQ(app.done, 3u);
    EXPECT_EQ(app.total, 8u);
    EXPECT_FLOAT_EQ(app.progress, 0.375f);
    EXPECT_FALSE(app.speed_sample.has_value());  // the sampler runs only while downloading

    apply_worker_event(app, event::Progress{0, 0}, 1.1);
    EXPECT_EQ(app.progress, 1.0f);
}

TEST(WorkerEventTest, FinishedAndFailed) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    apply_worker_event(app, event::Finished{0}, 1.0);
    EXPECT_EQ(app.repaired_count, std::optional<std::uint64_t>(0));

    app.message = "older failure";
    apply_worker_event(app, event::Failed{"feed.json: not signed with the release key"}, 1.0);
    EXPECT_EQ(app.phase, Phase::Interrupted);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.message, "feed.json: not signed with the release key");
}

TEST(SpeedSamplerTest, SamplesAtMostEveryHalfSecond) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    apply_worker_event(app, event::StageStarted{Stage::Download}, 10.0);

    // The first Progress only sets the starting point.
    apply_worker_event(app, event::Progress{1000, 100000}, 10.0);
    EXPECT_EQ(app.speed, 0);
    ASSERT_TRUE(app.speed_sample.has_value());
    EXPECT_EQ(app.speed_sample->sample_done, 1000u);

    // 0.3 s later: done and progress move, the speed and the sample point do not.
    apply_worker_event(app, event::Progress{4000, 100000}, 10.3);
    EXPECT_EQ(app.done, 4000u);
    EXPECT_FLOAT_EQ(app.progress, 0.04f);
    EXPECT_EQ(app.speed, 0);
    EXPECT_EQ(app.speed_sample->sample_time, 10.0);
    EXPECT_EQ(app.speed_sample->sample_done, 1000u);

    // 0.5 s after the sample: the first estimate is taken whole.
    apply_worker_event(app, event::Progress{6000, 100000}, 10.5);
    EXPECT_DOUBLE_EQ(app.speed, 10000.0);
    EXPECT_EQ(app.speed_sample->sample_time, 10.5);

    // Later estimates are blended 0.4 new, 0.6 old.
    apply_worker_event(app, event::Progress{16000, 100000}, 11.5);
    EXPECT_DOUBLE_EQ(app.speed, 0.4 * 10000.0 + 0.6 * 10000.0);
    apply_worker_event(app, event::Progress{46000, 100000}, 12.5);
    EXPECT_DOUBLE_EQ(app.speed, 0.4 * 30000.0 + 0.6 * 10000.0);
}

TEST(SpeedSamplerTest, ARestartedDownloadCountsAsNoProgress) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    app.phase = Phase::Download;
    app.speed = 5000;
    app.speed_sample = SpeedSample{1.0, 90000};
    apply_worker_event(app, event::Progress{100, 200000}, 2.0);
    EXPECT_DOUBLE_EQ(app.speed, 0.6 * 5000);
    EXPECT_EQ(app.speed_sample->sample_done, 100u);

    app.speed = 0;
    app.speed_sample = SpeedSample{1.0, 90000};
    apply_worker_event(app, event::Progress{100, 200000}, 2.0);
    EXPECT_EQ(app.speed, 0);
}

TEST(AdvancePhaseTest, StartsAPendingUpdateOnceWithoutTouchingThePause) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    app.control = std::make_shared<TransferControl>();
    app.control->paused = true;
    app.paused = true;
    apply_worker_event(app, event::CheckResult{status_with(2, false, false)}, 1.0);
    app.message = "stale";
    advance_phase(app, 0.016f);
    EXPECT_EQ(drain(t.commands), std::vector<WorkerCommand>{WorkerCommand::Update});
    EXPECT_TRUE(app.busy);
    EXPECT_TRUE(app.auto_started);
    EXPECT_TRUE(app.message.empty());
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(app.control->paused);

    // It failed; a later check finds work again: the user starts it, not the window.
    apply_worker_event(app, event::Failed{"boom"}, 2.0);
    advance_phase(app, 0.016f);
    apply_worker_event(app, event::CheckResult{status_with(2, false, false)}, 3.0);
    advance_phase(app, 0.016f);
    EXPECT_TRUE(drain(t.commands).empty());
    EXPECT_FALSE(app.busy);
}

TEST(AdvancePhaseTest, AFreshInstallWaitsForInstallUnlessStartedToMakeIt) {
    for (bool first_install : {false, true}) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.first_install = first_install;
        apply_worker_event(app, event::CheckResult{status_with(3, true, true)}, 1.0);
        advance_phase(app, 0.016f);
        EXPECT_EQ(app.phase, Phase::Download);
        if (first_install) {
            EXPECT_EQ(drain(t.commands), std::vector<WorkerCommand>{WorkerCommand::Update});
            EXPECT_TRUE(app.busy);
        } else {
            EXPECT_TRUE(drain(t.commands).empty());
            EXPECT_FALSE(app.busy);
            EXPECT_FALSE(app.auto_started);
        }
    }
}

TEST(AdvancePhaseTest, NothingStartsWhileBusyOrInOtherPhases) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    app.phase = Phase::Download;
    app.busy = true;
    advance_phase(app, 0.016f);
    app.busy = false;
    for (Phase phase : {Phase::Checking, Phase::Apply, Phase::Verify, Phase::Ready, Phase::Interrupted}) {
        app.phase = phase;
        advance_phase(app, 0.016f);
    }
    EXPECT_TRUE(drain(t.commands).empty());
}

TEST(AdvancePhaseTest, OpeningGameReturnsToReadyAfterOnePointEightSeconds) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    app.phase = Phase::OpeningGame;
    app.busy = false;
    for (int i = 0; i < 11; ++i) advance_phase(app, 0.15f);  // 1.65 s
    EXPECT_EQ(app.phase, Phase::OpeningGame);
    advance_phase(app, 0.16f);
    EXPECT_EQ(app.phase, Phase::Ready);
    EXPECT_TRUE(drain(t.commands).empty());
}

TEST(SmoothProgressTest, EnteringApplyOrVerifyDropsTheBarOthersShowItAtOnce) {
    const std::pair<Phase, float> cases[] = {
        {Phase::Apply, 0.0f}, {Phase::Verify, 0.0f}, {Phase::Download, 0.6f}, {Phase::Ready, 0.6f}};
    for (const auto& [phase, shown] : cases) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.phase = phase;
        app.progress = 0.6f;
        app.shown_progress = 0.2f;
        smooth_progress(app, 0.0f);
        EXPECT_EQ(app.shown_phase, phase);
        EXPECT_EQ(app.shown_progress, shown);
        EXPECT_EQ(app.phase_time, 0.0f);
    }
}

TEST(SmoothProgressTest, EasesTowardTheRealValueAndNeverPassesIt) {
    auto t = make_test_app();
    LauncherApp& app = *t.app;
    app.progress = 1.0f;
    app.shown_progress = 0.0f;
    smooth_progress(app, 0.09f);
    EXPECT_NEAR(app.shown_progress, 1.0f - std::exp(-1.0f), 1e-5);
    EXPECT_FLOAT_EQ(app.phase_time, 1.09f);
    for (int i = 0; i < 200; ++i) smooth_progress(app, 0.15f);
    EXPECT_LE(app.shown_progress, app.progress);

    // Progress that goes back (a new count) pulls the bar down with it.
    app.progress = 0.25f;
    smooth_progress(app, 0.001f);
    EXPECT_EQ(app.shown_progress, 0.25f);
}

TEST(SmoothProgressTest, ShowsTheRealValueWhenInterruptedPausedOrStill) {
    for (int which = 0; which < 3; ++which) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.phase = which == 0 ? Phase::Interrupted : Phase::Download;
        app.shown_phase = app.phase;
        app.paused = which == 1;
        app.reduce_motion = which == 2;
        app.progress = 0.8f;
        app.shown_progress = 0.1f;
        smooth_progress(app, 0.016f);
        EXPECT_EQ(app.shown_progress, 0.8f);
    }
}

TEST(RepaintPolicyTest, AsksForFramesOnlyWhileSomethingMoves) {
    struct Case {
        const char* what;
        std::function<void(LauncherApp&)> set;
        std::optional<double> delay;
    };
    const Case cases[] = {
        {"idle", [](LauncherApp&) {}, std::nullopt},
        {"a job runs", [](LauncherApp& a) { a.busy = true; }, 0.016},
        {"a paused job", [](LauncherApp& a) { a.busy = a.paused = true; }, std::nullopt},
        {"opening the game", [](LauncherApp& a) { a.phase = Phase::OpeningGame; }, 0.016},
        {"a toast", [](LauncherApp& a) { a.toast = Toast{"x", 5}; }, 0.016},
        {"the bar catches up", [](LauncherApp& a) { a.progress = 0.5f; }, 0.016},
        {"a young phase", [](LauncherApp& a) { a.phase_time = 0.2f; }, 0.016},
        {"motion reduced", [](LauncherApp& a) { a.busy = a.reduce_motion = true; }, 0.100},
        {"ready pulses", [](LauncherApp& a) { a.phase = a.shown_phase = Phase::Ready; }, 0.033},
        {"ready, still", [](LauncherApp& a) { a.phase = a.shown_phase = Phase::Ready; a.reduce_motion = true; },
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.busy = false;
        c.set(app);
        EXPECT_EQ(next_repaint_delay(app), c.delay) << c.what;
    }
}

// Where frames are dear (a renderer on the processor, a high display scale),
// they come as far apart as keeps them to their share of one core, however
// dear: an eighth for the pulse, a quarter while something moves, a
// twenty-fifth with motion reduced. No floor on their rate breaks the share.
TEST(RepaintPolicyTest, FramesKeepTheirShareOfACoreHoweverDearTheyAre) {
    struct Case {
        double frame_cost;
        double pulse;
        double busy;
        double reduced;
    };
    const Case cases[] = {
        {0.0, 0.033, 0.016, 0.100},     // not known yet
        {0.002, 0.033, 0.016, 0.100},   // a graphics card
        {0.004, 0.033, 0.016, 0.100},   // still cheap
        {0.006, 0.048, 0.024, 0.150},   // an eighth, a quarter, a twenty-fifth of the time
        {0.010, 0.080, 0.040, 0.250},
        {0.0125, 0.100, 0.050, 0.3125},
        {0.030, 0.240, 0.120, 0.750},   // a whole frame at 200 % in software
        {0.060, 0.480, 0.240, 1.500},   // and dearer still
    };
    for (const Case& c : cases) {
        auto t = make_test_app();
        LauncherApp& app = *t.app;
        app.busy = false;
        app.phase = app.shown_phase = Phase::Ready;
        ASSERT_TRUE(next_repaint_delay(app, c.frame_cost)) << c.frame_cost;
        EXPECT_NEAR(*next_repaint_delay(app, c.frame_cost), c.pulse, 1e-9) << c.frame_cost;
        app.reduce_motion = true;
        EXPECT_EQ(next_repaint_delay(app, c.frame_cost), std::nullopt) << c.frame_cost;
        app.reduce_motion = false;
        app.busy = true;
        ASSERT_TRUE(next_repaint_delay(app, c.frame_cost)) << c.frame_cost;
        EXPECT_NEAR(*next_repaint_delay(app, c.frame_cost), c.busy, 1e-9) << c.frame_cost;
        app.reduce_motion = true;
        ASSERT_TRUE(next_repaint_delay(app, c.frame_cost)) << c.frame_cost;
        EXPECT_NEAR(*next_repaint_delay(app, c.frame_cost), c.reduced, 1e-9) << c.frame_cost;
    }
}

// The costs the frames are paced by: the median of the last five drawn
// frames, so one dear frame moves it little and a lasting change shows soon;
// the window's first frames (its start-up work) are left out, and no cost is
// typical until three are known.
TEST(RepaintPolicyTest, TheTypicalFrameCostIsTheMedianOfTheLastFrames) {
    FrameCosts costs;
    for (const double start_up : {0.900, 0.180, 0.170}) {  // the atlas, the shaders, the pictures
        costs.add(start_up);
        EXPECT_EQ(costs.typical(), 0.0) << "not known during start-up";
    }
    costs.add(0.010);
    costs.add(0.012);
    EXPECT_EQ(costs.typical(), 0.0) << "two costs are not enough";
    costs.add(0.200);  // a whole repaint after the window was uncovered
    EXPECT_EQ(costs.typical(), 0.012);
    costs.add(0.008);
    costs.add(0.009);
    EXPECT_EQ(costs.typical(), 0.010);
    costs.add(-1.0);  // a clock that ran backwards tells nothing
    EXPECT_EQ(costs.typical(), 0.010);
    for (int i = 0; i < 3; ++i) costs.add(0.030);  // another display scale
    EXPECT_EQ(costs.typical(), 0.030);
    for (int i = 0; i < 5; ++i) costs.add(0.002);
    EXPECT_EQ(costs.typical(), 0.002);
    EXPECT_NEAR(pulse_interval(costs.typical()), 0.033, 1e-9);
}

// Two dear frames in a row (a page that changes, then a window that opens)
// leave the pace alone; three or more are a lasting change.
TEST(RepaintPolicyTest, TwoDearFramesAmongFiveDoNotMoveTheTypicalCost) {
    FrameCosts costs;
    for (std::size_t i = 0; i < FrameCosts::start_up_frames; ++i) costs.add(1.0);
    for (const double cost : {0.004, 0.005, 0.004, 0.150, 0.160}) costs.add(cost);
    EXPECT_EQ(costs.typical(), 0.005);
    costs.add(0.170);
    EXPECT_EQ(costs.typical(), 0.150);
}

TEST(FrameStepTest, FirstFrameIsZeroAndLongStallsAreClamped) {
    EXPECT_EQ(frame_step(std::nullopt, 12.0), 0.0f);
    EXPECT_FLOAT_EQ(frame_step(1.0, 1.016), 0.016f);
    EXPECT_EQ(frame_step(1.0, 3.0), 0.15f);
    EXPECT_EQ(frame_step(3.0, 1.0), 0.0f);
}

}  // namespace
}  // namespace mb
