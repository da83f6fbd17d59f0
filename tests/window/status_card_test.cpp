/*
 * Tests the status card, both as pure functions and as a painted card. The functions choose the
 * title, detail line, percentage, step chips and action from window state, and the button press
 * sets pause flags and sends worker commands. The painted tests cover click targets, checkbox
 * size, bar colours and how the detail line is clipped. State holds the five fields the texts
 * depend on, and apply writes them into the app with one fixed InstallStatus (version 1019 to
 * 1021, 3 × 1048576 bytes), so every case reads the same numbers. The frame tests paint the card
 * into a fixed rectangle and click at offsets from its right and top edges.
 */
#include "launcher/window/status_card.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "launcher/window/painting.hpp"
#include "launcher/window/frame.hpp"
#include "tests/window/panel_harness.hpp"

namespace mb {
namespace {

// The parts of the window state the card reads to choose its texts.
struct State {
    Phase phase = Phase::Download;
    bool busy = false;
    bool paused = false;
    bool repairing = false;
    bool fresh = false;
};

// Replaces app.status wholly on each call, so a case never sees a previous case's status.
void apply(LauncherApp& app, const State& s) {
    app.phase = s.phase;
    app.busy = s.busy;
    app.paused = s.paused;
    app.repairing = s.repairing;
    InstallStatus status;
    status.fresh_install = s.fresh;
    status.installed = ContentVersion{1019};
    status.latest = ContentVersion{1021};
    // These values surface as "Version 1019 → 1021  ·  3.0 MB" and as the 3.0 MB of a fresh
    // install.
    status.download_bytes = 3 * 1'048'576;
    app.status = status;
}

std::string describe(const State& s) {
    // The phase prints as its underlying integer, e.g. "phase 1 busy paused", to name a failing
    // case.
    return "phase " + std::to_string(static_cast<int>(s.phase)) + (s.busy ? " busy" : "") + (s.paused ? " paused" : "") +
           (s.repairing ? " repairing" : "") + (s.fresh ? " fresh" : "");
}

class StatusCardTest : public ::testing::Test {
protected:
    test::PanelHarness harness;
    LauncherApp& app = *harness.app;
};

TEST_F(StatusCardTest, TitleForEveryState) {
    struct Case {
        State state;
        const char* title;
    };
    const Case cases[] = {
        {{.phase = Phase::Checking, .busy = true}, "Checking for updates"},
        {{.phase = Phase::Download, .busy = true, .paused = true}, "Download paused"},
        {{.phase = Phase::Download, .busy = true, .paused = true, .fresh = true}, "Download paused"},
        {{.phase = Phase::Download, .busy = true, .fresh = true}, "Installing the game"},
        {{.phase = Phase::Download, .busy = true}, "Downloading update"},
        {{.phase = Phase::Download, .fresh = true}, "Ready to install"},
        {{.phase = Phase::Download}, "Update available"},
        {{.phase = Phase::Apply, .busy = true}, "Applying patch"},
        {{.phase = Phase::Verify, .busy = true, .repairing = true}, "Checking game files"},
        {{.phase = Phase::Verify, .busy = true}, "Verifying game files"},
        {{.phase = Phase::Ready}, "Ready to play"},
        {{.phase = Phase::OpeningGame}, "Opening game"},
        {{.phase = Phase::Interrupted}, "Update interrupted"},
    };
    for (const auto& c : cases) {
        apply(app, c.state);
        EXPECT_EQ(status_title(app), c.title) << describe(c.state);
    }
}

TEST_F(StatusCardTest, DetailForEveryState) {
    app.install_target = "/opt/MarivoltBrondal";
    // Download shows these in MB, 1048576 as 1.0 MB, while Apply and Verify print the raw counts
    // as file numbers.
    app.done = 1'048'576;
    app.total = 3 * 1'048'576;
    // Only the Interrupted detail shows this text, followed by a fixed sentence.
    app.message = "feed.json: connection refused";
    struct Case {
        State state;
        double speed;
        std::string detail;
    };
    // 524288.9 bytes/s shows as 512 KB/s, and the remaining 2097152 bytes take about 4.0 s, so "4
    // sec left". A paused download hides rate and time whatever the speed.
    const Case cases[] = {
        {{.phase = Phase::Checking, .busy = true}, 0, "Reading the release feed\u2026"},
        {{.phase = Phase::Download, .busy = true, .paused = true}, 524288, "1.0 MB / 3.0 MB  \u00b7  Paused"},
        // No speed sample yet: the rate shows as 0 KB and no time is promised.
        {{.phase = Phase::Download, .busy = true}, 0, "1.0 MB / 3.0 MB  \u00b7  0 KB/s"},
        {{.phase = Phase::Download, .busy = true}, 524288.9, "1.0 MB / 3.0 MB  \u00b7  512 KB/s  \u00b7  4 sec left"},
        {{.phase = Phase::Download, .fresh = true}, 0, "3.0 MB into /opt/MarivoltBrondal"},
        {{.phase = Phase::Download}, 0, "Version 1019 \u2192 1021  \u00b7  3.0 MB"},
        {{.phase = Phase::Apply, .busy = true}, 0, "1048576 / 3145728 files applied"},
        {{.phase = Phase::Verify, .busy = true}, 0, "1048576 / 3145728 files checked"},
        {{.phase = Phase::Ready}, 0, ""},
        {{.phase = Phase::OpeningGame}, 0, ""},
        {{.phase = Phase::Interrupted}, 0, "feed.json: connection refused  Downloaded files are kept."},
    };
    for (const auto& c : cases) {
        apply(app, c.state);
        // Speed is set per case because app is shared across the loop.
        app.speed = c.speed;
        EXPECT_EQ(status_detail(app), c.detail) << describe(c.state);
    }
}

TEST_F(StatusCardTest, DetailEdgeCases) {
    apply(app, {.phase = Phase::Download, .busy = true});
    app.speed = 1000;
    app.done = 5000;
    // 5000 and 4000 bytes show as "5 KB" and "4 KB", and 1000 bytes/s as "1 KB/s", so KB values
    // round to the nearest 1024.
    app.total = 4000;  // more received than announced: nothing left to wait for
    EXPECT_EQ(status_detail(app), "5 KB / 4 KB  \u00b7  1 KB/s  \u00b7  0 sec left");

    // A negative speed shows as 0 KB/s and, like a zero speed, drops the time left.
    app.speed = -3;
    EXPECT_EQ(status_detail(app), "5 KB / 4 KB  \u00b7  0 KB/s");

    app.status.reset();
    app.busy = false;
    // With no status the versions print empty and the size as 0 KB.
    EXPECT_EQ(status_detail(app), "Version  \u2192   \u00b7  0 KB");
}

TEST(StatusPercentage, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(status_percentage(0), "0%");
    // 0.125 is 12.5 %, which rounds up to 13 %.
    EXPECT_EQ(status_percentage(0.125f), "13%");
    EXPECT_EQ(status_percentage(0.5f), "50%");
    EXPECT_EQ(status_percentage(1), "100%");
    // A negative fraction shows as 0%, never a negative percentage.
    EXPECT_EQ(status_percentage(-0.25f), "0%");
}

TEST(StatusChips, CurrentStepAndChipStates) {
    // Seven phases map to three steps; Interrupted falls back to step 1, the same as Checking.
    const std::pair<Phase, int> steps[] = {{Phase::Checking, 1}, {Phase::Download, 1},    {Phase::Apply, 2},
                                           {Phase::Verify, 3},   {Phase::Ready, 3},       {Phase::OpeningGame, 3},
                                           {Phase::Interrupted, 1}};
    for (const auto& [phase, step] : steps) EXPECT_EQ(current_step(phase), step) << static_cast<int>(phase);

    // chip_state(chip, current): chips below the current step are Done, the equal one Current,
    // later ones ToCome.
    EXPECT_EQ(chip_state(1, 2), ChipState::Done);
    EXPECT_EQ(chip_state(2, 2), ChipState::Current);
    EXPECT_EQ(chip_state(3, 2), ChipState::ToCome);
}

TEST_F(StatusCardTest, ActionAreaAndButtonLabelForEveryState) {
    struct Case {
        State state;
        StatusAction action;
        // Checked only for Button cases, hence empty strings elsewhere.
        const char* label;  // only for the button
    };
    const Case cases[] = {
        {{.phase = Phase::Checking, .busy = true}, StatusAction::None, ""},
        {{.phase = Phase::Download, .fresh = true}, StatusAction::ChooseFolder, ""},
        {{.phase = Phase::Download}, StatusAction::Button, "Update"},
        {{.phase = Phase::Download, .busy = true, .fresh = true}, StatusAction::Button, "Pause"},
        {{.phase = Phase::Download, .busy = true}, StatusAction::Button, "Pause"},
        {{.phase = Phase::Download, .busy = true, .paused = true}, StatusAction::Button, "Resume"},
        {{.phase = Phase::Apply, .busy = true}, StatusAction::None, ""},
        {{.phase = Phase::Verify, .busy = true}, StatusAction::None, ""},
        {{.phase = Phase::Ready}, StatusAction::None, ""},
        {{.phase = Phase::OpeningGame}, StatusAction::None, ""},
        {{.phase = Phase::Interrupted}, StatusAction::Button, "Retry"},
        // Right after Retry: still "Retry", now busy.
        {{.phase = Phase::Interrupted, .busy = true}, StatusAction::Button, "Retry"},
    };
    for (const auto& c : cases) {
        apply(app, c.state);
        EXPECT_EQ(status_action(app), c.action) << describe(c.state);
        if (c.action == StatusAction::Button) {
            EXPECT_EQ(status_button_label(app), c.label) << describe(c.state);
        }
    }
}

TEST_F(StatusCardTest, PauseAndResumeFlipBothFlagsWithoutACommand) {
    apply(app, {.phase = Phase::Download, .busy = true});
    // The app's flag and the shared control's atomic move together.
    press_status_button(app);
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(harness.control->paused.load());
    EXPECT_EQ(status_button_label(app), "Resume");
    EXPECT_EQ(status_title(app), "Download paused");

    press_status_button(app);
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(harness.control->paused.load());
    EXPECT_TRUE(app.busy);
    // Pausing and resuming queue no worker command, and busy stays set.
    EXPECT_TRUE(harness.sent().empty());
}

TEST_F(StatusCardTest, RetrySendsOneUpdateAndASecondClickOnlyPauses) {
    apply(app, {.phase = Phase::Interrupted, .paused = true});
    // The control is set to match app.paused, so clearing it is observable.
    harness.control->paused = true;
    app.message = "pack-1.pak: connection reset";

    press_status_button(app);
    EXPECT_TRUE(app.busy);
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(harness.control->paused.load());
    EXPECT_TRUE(app.message.empty());
    // Retry leaves the phase to the worker's next event.
    EXPECT_EQ(app.phase, Phase::Interrupted) << "the worker's next event moves the phase";
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Update});

    press_status_button(app);
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(harness.control->paused.load());
    // The second press finds the job busy and only pauses; no second Update goes out.
    EXPECT_TRUE(harness.sent().empty());
}

// A first check that failed leaves nothing known of the folder: Retry checks
// again, and a fresh install found then waits for INSTALL as on any start.
TEST_F(StatusCardTest, RetryBeforeAnyStatusChecksAgainAndAFreshInstallThenWaits) {
    app.phase = Phase::Interrupted;
    app.busy = false;
    app.status.reset();
    app.message = "feed.json: http status: 503";
    ASSERT_EQ(status_button_label(app), "Retry");

    // With no status known, Retry sends Check instead of Update.
    press_status_button(app);
    EXPECT_TRUE(app.busy);
    EXPECT_TRUE(app.message.empty());
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Check});

    InstallStatus fresh;
    fresh.fresh_install = true;
    fresh.latest = ContentVersion{1000};
    apply_worker_event(app, event::CheckResult{fresh}, 1.0);
    // Three 0.05 s steps run the phase machine past the check result.
    for (int i = 0; i < 3; ++i) advance_phase(app, 0.05f);
    EXPECT_EQ(app.phase, Phase::Download);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(status_action(app), StatusAction::ChooseFolder);
    // No Update is queued; the fresh install waits for the folder choice.
    EXPECT_TRUE(harness.sent().empty()) << "the install waits for INSTALL";
}

TEST_F(StatusCardTest, UpdateStartsAPendingUpdateEvenWithTheWorkerGone) {
    apply(app, {.phase = Phase::Download});
    press_status_button(app);
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Update});

    app.busy = false;
    // With the command channel reset, a second press must still mark the app busy.
    harness.worker_commands.reset();  // the worker has gone
    press_status_button(app);
    EXPECT_TRUE(app.busy);
}

// The card as painted: its button sits at the right end of the chip row.
class StatusCardFrameTest : public StatusCardTest {
protected:
    // The card is 720 wide and 128 high; offsets below are from its right and top edges.
    const Rect card{112, 612, 832, 740};
    void paint() { status_card(app, harness.gui, Painter{ImGui::GetWindowDrawList()}, card, 1.0); }
    // The button's centre, 44 left of the right edge, 100 below the top.
    ImVec2 button_centre() const { return {card.x1 - 44, card.y0 + 100}; }
};

TEST_F(StatusCardFrameTest, ClickingTheButtonPausesADownload) {
    apply(app, {.phase = Phase::Download, .busy = true});
    // Equal real and shown progress keep the bar from easing during the frame.
    app.progress = app.shown_progress = 0.4f;
    harness.click(button_centre(), [&] { paint(); });
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(harness.control->paused.load());
}

TEST_F(StatusCardFrameTest, ApplyHasNoButton) {
    apply(app, {.phase = Phase::Apply, .busy = true});
    // A click where the button would be changes neither pause flag.
    harness.click(button_centre(), [&] { paint(); });
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(harness.control->paused.load());
}

TEST_F(StatusCardFrameTest, DesktopShortcutCheckboxIsBoundToTheSetting) {
    apply(app, {.phase = Phase::Download, .fresh = true});
    ASSERT_TRUE(app.desktop_shortcut);
    // The checkbox sits 140 left of the right edge on the button's row; one click turns the
    // default true off and sends nothing.
    harness.click({card.x1 - 140, card.y0 + 100}, [&] { paint(); });
    EXPECT_FALSE(app.desktop_shortcut);
    EXPECT_TRUE(harness.sent().empty());
}

// The box sits on its label's line, 12 high, not on a button's 24.
TEST_F(StatusCardFrameTest, DesktopShortcutBoxIsAsTallAsItsLabel) {
    apply(app, {.phase = Phase::Download, .fresh = true});
    harness.frame([&] { paint(); });
    // A 148 by 24 strip at the right end of the row, centred on y0 + 100, the same row as the
    // button.
    const Rect area{card.x1 - 148, card.y0 + 88, card.x1, card.y0 + 112};
    const auto box = test::filled_boxes(ImGui::GetColorU32(ImGuiCol_FrameBg), area);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NEAR(box[0].height(), 12, 1);
    EXPECT_NEAR(box[0].width(), 12, 1);
    // The box is centred on the row, not offset to a button's top.
    EXPECT_NEAR(box[0].centre().y, area.centre().y, 1);
}

TEST_F(StatusCardFrameTest, PausedBarEndsInSteelWithoutShimmerOrHead) {
    auto vertex_colours = [&](bool paused) {
        apply(app, {.phase = Phase::Download, .busy = true, .paused = paused});
        app.progress = app.shown_progress = 0.5f;
        // Phase time and progress are fixed so both paints differ only by the pause flag.
        app.phase_time = 1;
        std::vector<ImU32> colours;
        harness.frame([&] {
            paint();
            const ImDrawList* list = ImGui::GetWindowDrawList();
            // Every vertex colour drawn to the window this frame, bar parts included.
            for (const ImDrawVert& v : list->VtxBuffer) colours.push_back(v.col);
        });
        return colours;
    };
    auto contains = [](const std::vector<ImU32>& colours, Colour c) {
        return std::find(colours.begin(), colours.end(), to_imgui(c)) != colours.end();
    };
    const auto running = vertex_colours(false);
    EXPECT_TRUE(contains(running, palette::BLUE));
    EXPECT_TRUE(contains(running, Colour{230, 248, 255, 255})) << "the head's core";
    // These exact colours mark the bar's head core and shimmer; the paused bar must contain
    // neither.
    EXPECT_TRUE(contains(running, Colour{175, 186, 190, 190})) << "the shimmer";

    const auto paused = vertex_colours(true);
    EXPECT_TRUE(contains(paused, palette::STEEL));
    EXPECT_FALSE(contains(paused, Colour{230, 248, 255, 255}));
    EXPECT_FALSE(contains(paused, Colour{175, 186, 190, 190}));
}

TEST_F(StatusCardFrameTest, DetailLineStaysInsideTheCard) {
    // Failure texts and folders come from outside and may be of any length.
    const std::string long_text(40, 'x');
    std::string message;
    // Twelve runs of 40 characters and a space give a 492-character line, much wider than the
    // card.
    for (int i = 0; i < 12; ++i) message += long_text + " ";
    struct Case {
        const char* name;
        Phase phase;
        bool fresh;
        Colour detail_colour;
    };
    for (const Case& c : {Case{"interrupted", Phase::Interrupted, false, palette::DANGER},
                          Case{"fresh install", Phase::Download, true, palette::TEXT_MUTED}}) {
        apply(app, {.phase = c.phase, .fresh = c.fresh});
        app.message = message + "\nsecond line";
        // The folder gets the same length so the fresh-install detail is tested the same way.
        app.install_target = "/" + message;
        float right = 0;
        float bottom = 0;
        harness.frame([&] {
            paint();
            const ImDrawList* list = ImGui::GetWindowDrawList();
            for (const ImDrawVert& v : list->VtxBuffer) {
                // Only vertices in the detail's colour within the band y0 + 60 to y0 + 86 count as
                // the detail line.
                if (v.col != to_imgui(c.detail_colour) || v.pos.y < card.y0 + 60 || v.pos.y > card.y0 + 86) continue;
                right = std::max(right, v.pos.x);
                bottom = std::max(bottom, v.pos.y);
            }
        });
        EXPECT_GT(right, card.x0 + 100) << c.name << ": the detail was drawn";
        EXPECT_LE(right, card.x1) << c.name;
        // A bottom above y0 + 80 means the text after the newline was not drawn as a second row.
        EXPECT_LT(bottom, card.y0 + 80) << c.name << ": one row only";
    }
}

}  // namespace
}  // namespace mb
