// Whole frames of the window in a headless context: where things are drawn,
// and what clicks do within the same frame.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "launcher/window/chrome.hpp"
#include "launcher/window/frame.hpp"
#include "launcher/window/news.hpp"
#include "tests/window/headless.hpp"

namespace mb {
namespace {

using test::HeadlessGui;
using test::make_test_app;

// The content area of the 1120 x 740 frame; its centre x is (112 + 1096) / 2 = 604, which the
// toast tests expect.
constexpr Rect content{112, 88, 1096, 588};

// True when ImGui knows a window of that name and it was submitted in the last frame, looked up
// inside the harness's own context.
bool window_shown(ImGuiContext* context, const char* name) {
    ContextScope scope(context);
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window && window->Active;
}

TEST(FrameTest, SettingsWindowKeepsItsWidthWithADeepInstallFolder) {
    HeadlessGui gui;
    auto t = make_test_app();
    std::string folder = "/home/someone";
    for (int i = 0; i < 20; ++i) folder += "/a long folder name";
    t.app->install_folder = folder;
    t.app->settings_open = true;
    for (int i = 0; i < 3; ++i) gui.frame(*t.app);
    ContextScope scope(gui.context());
    ImGuiWindow* window = ImGui::FindWindowByName("Launcher settings");
    ASSERT_TRUE(window && window->Active);
    // The window stays 424 wide however long the folder path is, and its content, with 16 of
    // margin on each side, fits in 392.
    EXPECT_FLOAT_EQ(window->Size.x, 424);
    EXPECT_LE(window->ContentSize.x, 424 - 2 * 16) << "no line runs past the window's margin";
}

TEST(FrameTest, FirstFrameIsCheckingAndAsksForNoYoungPhaseRepaint) {
    HeadlessGui gui;
    auto t = make_test_app();
    t.app->busy = false;  // so that only the phase's age could ask
    const ViewportRequests requests = gui.frame(*t.app);
    EXPECT_EQ(t.app->phase, Phase::Checking);
    EXPECT_EQ(t.app->phase_time, 1.0f);
    // phase_time has reached 1.0 by the end of this frame, yet no repaint_after is asked for.
    EXPECT_FALSE(requests.repaint_after.has_value());
    EXPECT_TRUE(t.app->last_frame_time.has_value());
}

TEST(FrameTest, EventsOfTheWorkerApplyInTheFrameTheyArriveIn) {
    HeadlessGui gui;
    auto t = make_test_app();
    InstallStatus status;
    status.latest = ContentVersion{1021};
    status.installed = ContentVersion{1021};
    (void)t.events.send(event::StageStarted{Stage::Verify});
    (void)t.events.send(event::Progress{5, 10});
    (void)t.events.send(event::CheckResult{status});
    // All three events are taken in this one frame, in the order sent: the progress still sets
    // done to 5, though the check result after it makes the phase Ready and clears busy.
    gui.frame(*t.app);
    EXPECT_EQ(t.app->phase, Phase::Ready);
    EXPECT_EQ(t.app->done, 5u);
    EXPECT_FALSE(t.app->busy);

    // A worker that is gone leaves the window as it stands.
    t.events = make_channel<WorkerEvent>().first;
    // Overwriting t.events destroyed the sender the test fed the app through; the frame after that
    // leaves the phase unchanged.
    gui.frame(*t.app);
    EXPECT_EQ(t.app->phase, Phase::Ready);
}

TEST(FrameTest, HomePageRegions) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    // The news cards area starts at y 296.75 and ends at the content's bottom.
    const auto cards = gui.bounds(palette::CARD_SHADE, content);
    ASSERT_TRUE(cards.has_value());
    EXPECT_FLOAT_EQ(cards->y0, 296.75f);
    EXPECT_FLOAT_EQ(cards->y1, 588);
    // Searched within the content only, the cards span x 112 to 808, leaving the content's last
    // 288 points to the right column.
    EXPECT_FLOAT_EQ(cards->x0, 112);
    EXPECT_FLOAT_EQ(cards->x1, 808);
    // The hero button: 184 x 36, 16 above the cards.
    const auto hero = gui.bounds(palette::SHADE_PANEL, content);
    ASSERT_TRUE(hero.has_value());
    EXPECT_EQ(*hero, (Rect{112, 244.75f, 296, 280.75f}));
    // The play panel strip along the bottom, right of the rail.
    const auto panel = gui.bounds({5, 12, 21, 205});
    ASSERT_TRUE(panel.has_value());
    // Found by its fill colour alone over the whole frame: 1032 wide from the rail's edge at 88,
    // and 128 high down to the frame's bottom.
    EXPECT_EQ(*panel, (Rect{88, 612, 1120, 740}));
}

TEST(FrameTest, ClickingNewsDrawsTheNewsPageInTheSameFrame) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    gui.click(*t.app, ImVec2(44, 184));  // the second rail entry
    EXPECT_EQ(t.app->page, Page::News);
    // The cards now stand below the section heading, and the entry shows the gold marker.
    EXPECT_FLOAT_EQ(gui.bounds(palette::CARD_SHADE, content)->y0, 88 + 104);
    // Rail entries are 32 high at a pitch of 72, so the second spans y 168 to 200, centred on the
    // clicked 184, and the third 240 to 272.
    EXPECT_EQ(*gui.bounds(palette::GOLD, {0, 64, 3, 740}), (Rect{0, 168, 2, 200}));
}

TEST(FrameTest, HelpShowsItsToastForFourSecondsAndPressingAgainRestartsIt) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    const ImVec2 help(1120 - 112, 32);
    gui.click(*t.app, help);
    ASSERT_TRUE(t.app->toast.has_value());
    EXPECT_EQ(t.app->toast->text, help_toast_text);
    const double first_expiry = t.app->toast->expires_at;
    {
        ContextScope scope(gui.context());
        // The expiry is the click's ImGui time plus four seconds.
        EXPECT_NEAR(first_expiry, ImGui::GetTime() + 4.0, 1e-6);
    }
    // Drawn centred on the content area's bottom edge, 32 high.
    const auto box = gui.bounds(palette::SURFACE, {112, 500, 1096, 700});
    ASSERT_TRUE(box.has_value());
    EXPECT_FLOAT_EQ(box->y0, 572);
    EXPECT_FLOAT_EQ(box->y1, 604);
    EXPECT_FLOAT_EQ((box->x0 + box->x1) / 2, 604);

    // One second passes with the pointer over Help, then a second click sets an expiry at least
    // 0.9 later, so the toast restarts rather than keeping its first end.
    gui.frame(*t.app, 1.0f, help);
    gui.click(*t.app, help);
    EXPECT_GT(t.app->toast->expires_at, first_expiry + 0.9);
}

TEST(FrameTest, ALongToastStaysInsideTheContentArea) {
    HeadlessGui gui;
    auto t = make_test_app();
    std::string folder = "/home/someone";
    for (int i = 0; i < 30; ++i) folder += "/a-long-folder-name";
    t.app->toast = Toast{"Could not start " + folder + "/PlayMarivolt.exe: Permission denied", 100};
    gui.frame(*t.app);
    // A band around the content's bottom edge wide enough that a box overflowing either side would
    // still be found.
    const auto box = gui.bounds(palette::SURFACE, {-10000, 560, 10000, 610});
    ASSERT_TRUE(box.has_value());
    EXPECT_GE(box->x0, content.x0);
    EXPECT_LE(box->x1, content.x1);
    // Still centred on 604 although the text is far wider than the 984-point content area.
    EXPECT_FLOAT_EQ((box->x0 + box->x1) / 2, 604);
}

TEST(FrameTest, AnExpiredToastGoesAndStopsTheFrames) {
    HeadlessGui gui;
    auto t = make_test_app();
    t.app->busy = false;
    t.app->toast = Toast{"Could not start x: y", 0.5};
    // With a live toast and nothing busy, the frame asks to be repainted after 0.016 s.
    EXPECT_EQ(gui.frame(*t.app, 0.1f).repaint_after, 0.016);
    EXPECT_TRUE(t.app->toast.has_value());
    // Frames of 0.1 and 0.5 s carry the clock past the toast's expires_at of 0.5, which removes
    // it; after that no timed repaint is asked for.
    gui.frame(*t.app, 0.5f);
    EXPECT_FALSE(t.app->toast.has_value());
    EXPECT_FALSE(gui.frame(*t.app, 0.1f).repaint_after.has_value());
}

TEST(FrameTest, ChromeButtonsAskTheShell) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    EXPECT_TRUE(gui.click(*t.app, ImVec2(1120 - 64, 32)).minimize);
    EXPECT_TRUE(gui.click(*t.app, ImVec2(1120 - 28, 32)).close);

    // Pressing Close and releasing elsewhere closes nothing.
    const ImVec2 close(1120 - 28, 32);
    // The pointer over Close with the button up, then down, then released at 600, 400.
    gui.frame(*t.app, 1.0f / 60, close, false);
    gui.frame(*t.app, 1.0f / 60, close, true);
    EXPECT_FALSE(gui.frame(*t.app, 1.0f / 60, ImVec2(600, 400), false).close);
}

TEST(FrameTest, DraggingTheTitleBarMovesTheWindowButNotFromAButton) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    // Button up, then down, then moved 40 right and 20 down while held, then released; start_move
    // is read from the moving frame, and the release means the next drag begins with the button
    // up.
    auto drag_from = [&](ImVec2 from) {
        gui.frame(*t.app, 1.0f / 60, from, false);
        gui.frame(*t.app, 1.0f / 60, from, true);
        const bool moved = gui.frame(*t.app, 1.0f / 60, ImVec2(from.x + 40, from.y + 20), true).start_move;
        gui.frame(*t.app, 1.0f / 60, ImVec2(from.x + 40, from.y + 20), false);
        return moved;
    };
    EXPECT_TRUE(drag_from(ImVec2(300, 30)));   // the wordmark
    EXPECT_TRUE(drag_from(ImVec2(44, 32)));    // the crest
    EXPECT_FALSE(drag_from(ImVec2(1120 - 28, 32)));  // the close button
}

TEST(FrameTest, TheHeroButtonOpensTheFirstArticleInTheSameFrame) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    // Inside the hero button, which spans x 112 to 296 and y 244.75 to 280.75.
    gui.click(*t.app, ImVec2(200, 262));
    ASSERT_EQ(t.app->open_article, std::optional<std::size_t>(0));
    EXPECT_TRUE(window_shown(gui.context(), "Rare drops now glow##article"));
}

TEST(FrameTest, TheSecondCardOpensItsArticleAndItsCloseButtonEmptiesIt) {
    for (Page page : {Page::Home, Page::News}) {
        HeadlessGui gui;
        auto t = make_test_app();
        t.app->page = page;
        gui.frame(*t.app);
        const ImVec2 second_card = page == Page::Home ? ImVec2(700, 500) : ImVec2(900, 450);
        gui.click(*t.app, second_card);
        ASSERT_EQ(t.app->open_article, std::optional<std::size_t>(1));
        gui.frame(*t.app);
        ASSERT_TRUE(window_shown(gui.context(), "Quests, reworked##article"));
        ImVec2 close_button;
        {
            ContextScope scope(gui.context());
            ImGuiWindow* window = ImGui::FindWindowByName("Quests, reworked##article");
            const ImRect title = window->TitleBarRect();
            const float size = ImGui::GetFontSize();
            // The centre of the title bar's close button: half a font size in from the right edge
            // and down from the top, past the frame padding.
            close_button = ImVec2(title.Max.x - ImGui::GetStyle().FramePadding.x - size * 0.5f,
                                  title.Min.y + ImGui::GetStyle().FramePadding.y + size * 0.5f);
        }
        gui.click(*t.app, close_button);
        EXPECT_FALSE(t.app->open_article.has_value());
    }
}

TEST(FrameTest, HoveringACardBrightensItsPictureOverAFifthOfASecond) {
    HeadlessGui gui;
    auto t = make_test_app();
    const Rect first_card{112, 296.75f, 452, 588};
    gui.frame(*t.app);
    // Unhovered, the picture is drawn in grey 212 and nowhere in pure white.
    EXPECT_TRUE(gui.bounds(rgb(212, 212, 212), first_card).has_value());
    EXPECT_FALSE(gui.bounds(rgb(255, 255, 255), first_card).has_value());

    const ImVec2 over(280, 450);
    const ViewportRequests moving = gui.frame(*t.app, 0.09f, over);
    // A repaint_after of 0 asks for the next frame at once.
    EXPECT_EQ(moving.repaint_after, 0.0) << "frames keep coming while it animates";
    gui.frame(*t.app, 0.05f, over);
    gui.frame(*t.app, 0.05f, over);
    // After 0.09 + 0.05 + 0.05 = 0.19 s of hovering, the picture has reached white.
    EXPECT_TRUE(gui.bounds(rgb(255, 255, 255), first_card).has_value());
    // "Read  ›" has turned blue.
    EXPECT_TRUE(gui.bounds(palette::BLUE, {300, 488, 452, 530}).has_value());
}

TEST(FrameTest, TheCommunityCardOnlyAsksToOpenTheInvite) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    // The community card: the click only adds the invite to open_urls and leaves page, article and
    // toast as they were.
    const ViewportRequests requests = gui.click(*t.app, ImVec2(960, 552));
    EXPECT_EQ(requests.open_urls, std::vector<std::string>{std::string(community_invite_url)});
    EXPECT_EQ(t.app->page, Page::Home);
    EXPECT_FALSE(t.app->open_article.has_value());
    EXPECT_FALSE(t.app->toast.has_value());
}

TEST(FrameTest, ReadFullPatchNotesSwitchesToPatches) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    // The Read full patch notes link; the gold marker then moves to the third rail entry.
    gui.click(*t.app, ImVec2(960, 468));
    EXPECT_EQ(t.app->page, Page::Patches);
    gui.frame(*t.app);
    EXPECT_EQ(*gui.bounds(palette::GOLD, {0, 64, 3, 740}), (Rect{0, 240, 2, 272}));
}

TEST(FrameTest, SettingsButtonOpensItsWindowInTheSameFrame) {
    HeadlessGui gui;
    auto t = make_test_app();
    gui.frame(*t.app);
    gui.click(*t.app, ImVec2(44, 740 - 80));
    EXPECT_TRUE(t.app->settings_open);
    EXPECT_TRUE(window_shown(gui.context(), "Launcher settings"));
}

TEST(StatusPillTest, TextsAndDots) {
    auto t = make_test_app();
    EXPECT_EQ(status_pill_look(*t.app).text, "Connecting\u2026");
    t.app->phase = Phase::Interrupted;
    EXPECT_EQ(status_pill_look(*t.app).text, "Update server unreachable");
    EXPECT_EQ(status_pill_look(*t.app).dot, palette::DANGER);
    InstallStatus status;
    status.latest = ContentVersion{1021};
    t.app->status = status;  // a later failure keeps the version shown
    // With a status whose latest version is set, even the Interrupted phase shows Live with that
    // version and the success dot.
    EXPECT_EQ(status_pill_look(*t.app).text, "Live  \u00b7  Version 1021");
    EXPECT_EQ(status_pill_look(*t.app).dot, palette::SUCCESS);
}

TEST(StatusPillTest, ALongerTextWidensThePillToTheLeft) {
    HeadlessGui gui;
    auto t = make_test_app();
    Rect short_pill, long_pill;
    // paint_status_pill anchors the pill's right end at x 976 and returns the rectangle it drew,
    // so a longer text moves only the left edge.
    gui.paint([&](const Painter& p) { short_pill = paint_status_pill(*t.app, p, 976, 32); });
    t.app->phase = Phase::Interrupted;
    gui.paint([&](const Painter& p) { long_pill = paint_status_pill(*t.app, p, 976, 32); });
    EXPECT_EQ(short_pill.x1, 976);
    EXPECT_EQ(long_pill.x1, 976);
    EXPECT_LT(long_pill.x0, short_pill.x0);
    // The pill is 28 high whatever its text.
    EXPECT_EQ(long_pill.height(), 28);
}

}  // namespace
}  // namespace mb
