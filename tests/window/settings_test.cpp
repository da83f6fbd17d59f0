/*
 * Tests the settings window: the download speed-limit drop-down with its labels and byte rates,
 * the size of its checkboxes, and the repair button's enabling rule and click. A fixture runs
 * ImGui frames through the panel harness and opens the combo's popup directly. It then finds list
 * entries from the popup window's laid-out cursor range and drives hover, press and release as
 * separate frames. The chosen rate is read from the harness's shared control atomic, both inside
 * the frame that takes the click and after the window has closed.
 */
#include "launcher/window/settings.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "launcher/window/painting.hpp"
#include "tests/window/panel_harness.hpp"

namespace mb {
namespace {

TEST(SpeedLimit, ChoicesTheirLabelsAndRates) {
    ASSERT_EQ(speed_limit_choices.size(), 3u);
    EXPECT_EQ(speed_limit_choices[0].label, "Unlimited");
    EXPECT_EQ(speed_limit_choices[1].label, "10 MB/s");
    EXPECT_EQ(speed_limit_choices[2].label, "25 MB/s");
    EXPECT_EQ(speed_limit_rate(static_cast<std::uint64_t>(SpeedLimit::Unlimited)), 0u);
    // The rates are binary megabytes: 10 × 1048576 and 25 × 1048576 bytes per second, with
    // Unlimited as 0.
    EXPECT_EQ(speed_limit_rate(static_cast<std::uint64_t>(SpeedLimit::TenMegabytes)), 10485760u);
    EXPECT_EQ(speed_limit_rate(static_cast<std::uint64_t>(SpeedLimit::TwentyFiveMegabytes)), 26214400u);
}

class SettingsTest : public ::testing::Test {
protected:
    // The window's content as the frame update shows it, for as long as it is open.
    void show() {
        // Frames with the window closed draw nothing, which is how the tests model closing it.
        if (app.settings_open) settings_window(app);
    }

    // Opens the drop-down in this frame, as a click on it would.
    void show_with_list_opened() {
        const ImGuiID combo = ImGui::GetID("##download-limit");
        // The popup's ID is "##ComboPopup" hashed with the combo's own ID as seed, so this must
        // run in the same ID scope as the combo inside settings_window.
        ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, combo));
        show();
    }

    // The centre of entry `index` of the open drop-down list of `count` entries.
    static ImVec2 list_entry(int index, int count) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // The back of the open-popup stack is the most recently opened popup, the combo list, so
        // this is only valid while that list is still open.
        const ImGuiWindow* list = g.OpenPopupStack.back().Window;
        const float top = list->DC.CursorStartPos.y;
        const float spacing = g.Style.ItemSpacing.y;
        // The content spans count rows and count − 1 gaps, so adding one gap and dividing by count
        // gives the row pitch: 3 rows 14 high with spacing 4 span 50, (50 + 4) / 3 = 18, and entry
        // 1's centre lies at top + 18 + 7.
        const float pitch = (list->DC.CursorMaxPos.y - top + spacing) / static_cast<float>(count);
        return {list->Pos.x + list->Size.x * 0.5f, top + static_cast<float>(index) * pitch + (pitch - spacing) * 0.5f};
    }

    void choose_from_list(int index) {
        harness.frame([&] { show_with_list_opened(); });
        // A second frame lets the newly opened list lay out before its geometry is read.
        harness.frame([&] { show(); });
        const ImVec2 entry = list_entry(index, 3);
        // Hover, press and release each get their own frame, with the selection taking effect in
        // the frame after the release.
        harness.pointer_at(entry, false);
        harness.frame([&] { show(); });
        harness.pointer_at(entry, true);
        harness.frame([&] { show(); });
        harness.pointer_at(entry, false);
        // Starts at 1, a rate no choice yields, so a frame that never ran cannot pass for
        // Unlimited.
        std::uint64_t rate_in_frame = 1;
        harness.frame([&] {
            show();
            rate_in_frame = harness.control->speed_limit.load();
        });
        chosen_rate_in_click_frame = rate_in_frame;
    }

    // The rectangle of the repair button, the window's last item.
    Rect repair_button() {
        Rect button;
        harness.frame([&] {
            show();
            // The last item rect after show() is the repair button only while that button stays
            // the window's final item.
            button = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                      ImGui::GetItemRectMax().y};
        });
        return button;
    }

    test::PanelHarness harness;
    LauncherApp& app = *harness.app;
    std::uint64_t chosen_rate_in_click_frame = 0;
};

TEST_F(SettingsTest, LimitIsWrittenInTheFrameOfTheChoiceAndOutlivesTheWindow) {
    // A rate of 0 is the Unlimited choice.
    EXPECT_EQ(harness.control->speed_limit.load(), 0u) << "unlimited before the window was ever open";
    app.settings_open = true;

    choose_from_list(1);
    EXPECT_EQ(app.speed_limit_choice, 1u);
    EXPECT_EQ(chosen_rate_in_click_frame, 10485760u);

    app.settings_open = false;
    // Three frames with the window closed must leave the written rate untouched.
    for (int i = 0; i < 3; ++i) harness.frame([&] { show(); });
    EXPECT_EQ(harness.control->speed_limit.load(), 10485760u) << "closing keeps the limit";

    app.settings_open = true;
    choose_from_list(0);
    EXPECT_EQ(app.speed_limit_choice, 0u);
    EXPECT_EQ(harness.control->speed_limit.load(), 0u);
}

// Both boxes sit on their labels' line, 14 high in the default font, not on a
// button's frame height.
TEST_F(SettingsTest, CheckboxesAreAsTallAsTheirLabels) {
    app.settings_open = true;
    harness.frame([&] { show(); });
    // Boxes filled in the frame-background colour within the left 60 pixels; the first two are
    // taken as the checkboxes.
    const auto boxes = test::filled_boxes(ImGui::GetColorU32(ImGuiCol_FrameBg), Rect{0, 0, 60, 740});
    ASSERT_GE(boxes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(boxes[i].height(), 14, 1) << i;
        EXPECT_NEAR(boxes[i].width(), 14, 1) << i;
    }
}

TEST_F(SettingsTest, ChoiceHeldBeforeTheWindowOpensIsWrittenInItsFirstFrame) {
    app.speed_limit_choice = 2;
    app.settings_open = true;
    // One frame is enough: the held choice 2 is written as 25 × 1048576 with no click.
    harness.frame([&] { show(); });
    EXPECT_EQ(harness.control->speed_limit.load(), 26214400u);
}

TEST_F(SettingsTest, ClickOnTheCurrentEntryChangesNothing) {
    std::uint64_t choice = 1;
    std::vector<bool> changed;
    Rect last_entry;
    auto list = [&] {
        // Calls the list directly, with no combo, so the last item rect is the third entry.
        changed.push_back(download_limit_choices(choice, speed_limit_labels));
        last_entry = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                      ImGui::GetItemRectMax().y};
    };
    harness.frame(list);
    // Entries stack one item height plus ItemSpacing apart, so the second entry's centre is one
    // pitch above the third's.
    const float pitch = last_entry.height() + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 second{last_entry.centre().x, last_entry.centre().y - pitch};
    const ImVec2 third = last_entry.centre();

    changed.clear();
    harness.click(second, list);
    EXPECT_EQ(choice, 1u);
    // A click on the entry already chosen makes no frame report a change.
    EXPECT_EQ(std::count(changed.begin(), changed.end(), true), 0);

    changed.clear();
    harness.click(third, list);
    EXPECT_EQ(choice, 2u);
    // Exactly one of the click's frames reports the change from 1 to 2.
    EXPECT_EQ(std::count(changed.begin(), changed.end(), true), 1);
}

TEST_F(SettingsTest, RepairIsOfferedOnlyInReadyOrInterruptedWithNoJob) {
    const Phase phases[] = {Phase::Checking, Phase::Download, Phase::Apply,      Phase::Verify,
                            Phase::Ready,    Phase::OpeningGame, Phase::Interrupted};
    for (Phase phase : phases) {
        for (bool busy : {false, true}) {
            app.phase = phase;
            app.busy = busy;
            // Only Ready and Interrupted, and only when no job is busy, offer repair: 4 of the 14
            // combinations.
            const bool expected = !busy && (phase == Phase::Ready || phase == Phase::Interrupted);
            EXPECT_EQ(repair_enabled(app), expected) << static_cast<int>(phase) << (busy ? " busy" : "");
        }
    }
}

TEST_F(SettingsTest, RepairClickStartsTheRepairAndClosesTheWindow) {
    app.phase = Phase::Interrupted;
    app.busy = false;
    app.message = "verify failed";
    app.settings_open = true;
    // Measured in a frame of its own; the click then replays frames over the same layout.
    const Rect button = repair_button();
    harness.click(button.centre(), [&] { show(); });

    EXPECT_TRUE(app.busy);
    EXPECT_TRUE(app.repairing);
    EXPECT_TRUE(app.message.empty());
    EXPECT_FALSE(app.settings_open);
    // Exactly one command goes out, and it is Repair.
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Repair});
}

TEST_F(SettingsTest, DisabledRepairButtonTakesNoClick) {
    // Download is not a repair phase, so the button is drawn disabled at the same place.
    app.phase = Phase::Download;
    app.busy = false;
    app.settings_open = true;
    const Rect button = repair_button();
    harness.click(button.centre(), [&] { show(); });

    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.repairing);
    EXPECT_TRUE(app.settings_open);
    EXPECT_TRUE(harness.sent().empty());
}

}  // namespace
}  // namespace mb
