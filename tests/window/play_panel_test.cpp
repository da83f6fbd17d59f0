/*
 * Checks the play panel's pure helpers and its effects on a LauncherApp that a PanelHarness owns.
 * The helpers covered are install mode, the button's enabled state, label and caption, the version
 * line, folder comparison and glow strength. The fixture binds `app` to the harness's app, so
 * `harness` must be declared first. Game-start tests replace the game with a shell script that
 * records its working folder, the launcher marker and its argument count. Install tests check
 * which commands reach the worker, read through `harness.sent()`. Click tests drive `play_panel`
 * through hover, press and release frames at the button's centre.
 */
#include "launcher/window/play_panel.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/window/painting.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/window/panel_harness.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

// Reads the whole file through the stream buffer; the game report and the desktop entry are both
// read this way.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PlayPanelTest : public ::testing::Test {
protected:
    // Latest is always 1021, so the default installed version makes the install up to date.
    void set_status(bool fresh, std::uint32_t installed = 1021) {
        InstallStatus status;
        status.fresh_install = fresh;
        status.installed = ContentVersion{installed};
        status.latest = ContentVersion{1021};
        app.status = status;
    }

    test::PanelHarness harness;
    LauncherApp& app = *harness.app;
};

// Install mode appears only in Download, not busy, with a fresh status. The button is enabled only
// in that case and in Ready when not busy. Each other row shows a disabled button.
TEST_F(PlayPanelTest, ButtonAndCaptionForEveryState) {
    struct Case {
        Phase phase;
        bool busy;
        bool fresh;
        bool install;
        bool enabled;
        const char* label;
        std::string_view caption;
    };
    constexpr std::string_view waiting = "AVAILABLE WHEN UPDATE COMPLETES";
    const Case cases[] = {
        {Phase::Checking, true, false, false, false, "CHECKING\u2026", waiting},
        {Phase::Download, false, true, true, true, "INSTALL", "ONE-TIME DOWNLOAD"},
        {Phase::Download, true, true, false, false, "UPDATING\u2026", waiting},
        {Phase::Download, true, false, false, false, "UPDATING\u2026", waiting},
        {Phase::Download, false, false, false, false, "PLAY", waiting},
        {Phase::Apply, true, false, false, false, "UPDATING\u2026", waiting},
        {Phase::Apply, false, false, false, false, "PLAY", waiting},
        {Phase::Verify, true, true, false, false, "UPDATING\u2026", waiting},
        {Phase::Ready, false, false, false, true, "PLAY", realm_caption},
        {Phase::OpeningGame, false, false, false, false, "STARTING\u2026", "PREPARING CLIENT"},
        {Phase::Interrupted, false, true, false, false, "PLAY", waiting},
        {Phase::Interrupted, true, false, false, false, "UPDATING\u2026", waiting},
    };
    for (const auto& c : cases) {
        app.phase = c.phase;
        app.busy = c.busy;
        set_status(c.fresh);
        // Labels each failed expectation with its case, for example "phase 1 busy fresh", because
        // the table rows have no names.
        const std::string where = "phase " + std::to_string(static_cast<int>(c.phase)) + (c.busy ? " busy" : "") +
                                  (c.fresh ? " fresh" : "");
        EXPECT_EQ(install_mode(app), c.install) << where;
        EXPECT_EQ(play_button_enabled(app), c.enabled) << where;
        EXPECT_EQ(play_button_label(app), c.label) << where;
        EXPECT_EQ(play_caption(app), c.caption) << where;
    }

    // Before the first check result there is no status, so no install either.
    app.phase = Phase::Download;
    app.busy = false;
    // A Download phase without a status must not be taken for a first install.
    app.status.reset();
    EXPECT_FALSE(install_mode(app));
}

TEST(RealmCaption, CapitalsInTwoPartsJoinedByAMiddleDot) {
    // The separator is two spaces, a two-byte middle dot and two spaces, 6 bytes in all. The two
    // checks below require text on both sides of it.
    const auto dot = realm_caption.find("  \u00b7  ");
    ASSERT_NE(dot, std::string_view::npos);
    EXPECT_GT(dot, 0u);
    EXPECT_LT(dot + 6, realm_caption.size());
    // Only ASCII lowercase is rejected; bytes of multi-byte characters fall outside 'a'..'z'.
    for (char c : realm_caption) EXPECT_FALSE(c >= 'a' && c <= 'z') << realm_caption;
}

TEST_F(PlayPanelTest, VersionLineAfterARepairOrWithout) {
    // With repaired_count left unset, the line reports "Up to date" rather than a repair result.
    set_status(false, 1021);
    EXPECT_EQ(version_line(app), "Version 1021  \u00b7  Up to date");
    app.repaired_count = 3;
    // repaired_count is optional: a count of 3 names the repairs, 0 says every file was verified,
    // and unset says up to date.
    EXPECT_EQ(version_line(app), "Version 1021  \u00b7  3 files repaired");
    app.repaired_count = 0;
    EXPECT_EQ(version_line(app), "Version 1021  \u00b7  All files verified");
    app.status.reset();
    // Without a status the version number is empty, but the two spaces around it stay.
    EXPECT_EQ(version_line(app), "Version   \u00b7  All files verified");
}

TEST(SameFolder, ComparesComponentByComponent) {
    // A trailing separator, a doubled separator and a "." component are all ignored. Case, being
    // relative and a deeper child folder all count as differences.
    EXPECT_TRUE(same_folder("/opt/game", "/opt/game/"));
    EXPECT_TRUE(same_folder("/opt/game", "/opt//game"));
    EXPECT_TRUE(same_folder("/opt/./game", "/opt/game"));
    EXPECT_TRUE(same_folder("game", "game/"));
    EXPECT_FALSE(same_folder("/opt/game", "/opt/Game"));
    EXPECT_FALSE(same_folder("/opt/game", "opt/game"));
    EXPECT_FALSE(same_folder("/opt/game", "/opt/game/MarivoltBrondal"));
}

TEST(PlayGlow, FadesInAndPulsesUnlessMotionIsReduced) {
    // Reduced motion: at full strength at once, and constant.
    for (double now : {0.0, 0.6, 1.7})
        EXPECT_FLOAT_EQ(play_glow_strength(true, 0.0f, 0.5f, now), 0.6f * 0.5f + 0.725f);
    // Right after a phase change nothing glows; then it ramps up over 0.35 s.
    EXPECT_FLOAT_EQ(play_glow_strength(false, 0.0f, 1.0f, 0.6), 0.0f);
    // The fade-in is linear over 0.35 s, so 0.175 s after a phase change gives half strength.
    EXPECT_NEAR(play_glow_strength(false, 0.175f, 0.0f, 0.6), 0.5f, 1e-5);
    // The pulse runs between 0.45 and 1.0 with a 2.4 s period.
    EXPECT_NEAR(play_glow_strength(false, 1.0f, 0.0f, 0.6), 1.0f, 1e-5);
    // The pulse is at its peak of 1.0 at 0.6 s. Half a period later, 0.6 + 1.2 = 1.8, it reaches
    // its floor of 0.45. A full period later, 3.0, it is back at 1.0.
    EXPECT_NEAR(play_glow_strength(false, 1.0f, 0.0f, 1.8), 0.45f, 1e-5);
    EXPECT_NEAR(play_glow_strength(false, 1.0f, 0.0f, 3.0), 1.0f, 1e-5);
}

// A stand-in for the game that writes down where and how it was started.
class GameStartTest : public PlayPanelTest {
protected:
    void SetUp() override {
        // The space in the folder name makes sure the path reaches the system without being split.
        install = scratch / "install folder";
        fs::create_directories(install);
        report = scratch / "report.txt";
        app.install_folder = install;
        app.game_exe = install / "PlayMarivolt.exe";
        app.phase = Phase::Ready;
        app.busy = false;
        set_status(false);
        // Clearing the marker first means "launcher=1" in the report can only come from
        // start_game, not from the test's own environment.
        unsetenv("MARIVOLT_LAUNCHER");
    }

    void install_game() {
        // The script writes to a ".part" file and then renames it, so wait_for_report never reads
        // a half-written report.
        std::ofstream(app.game_exe) << "#!/bin/sh\n{ pwd; echo \"launcher=$MARIVOLT_LAUNCHER\"; echo \"args=$#\"; } > '"
                                    << report.string() << ".part'\nmv '" << report.string() << ".part' '"
                                    << report.string() << "'\n";
        fs::permissions(app.game_exe, fs::perms::owner_all);
    }

    std::string wait_for_report() {
        // Polls for at most 500 × 10 ms = 5 s. If the report never appears, the comparison against
        // the expected text fails.
        for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file(report);
    }

    test::ScratchFolder scratch;
    fs::path install;
    fs::path report;
};

TEST_F(GameStartTest, PlayStartsTheGameInTheInstallFolderWithTheMarker) {
    install_game();
    start_game(app, harness.gui);
    EXPECT_EQ(app.phase, Phase::OpeningGame);
    // The opening timer starts from zero, so the Starting state is timed from this call.
    EXPECT_EQ(app.opening_timer, 0.0f);
    EXPECT_FALSE(app.toast.has_value());
    EXPECT_FALSE(harness.gui.requests().close);
    // The script prints pwd first, so the first line proves the game runs inside the install
    // folder; "args=0" means no arguments were passed.
    EXPECT_EQ(wait_for_report(), install.string() + "\nlauncher=1\nargs=0\n");
}

TEST_F(GameStartTest, AGameInstalledWithoutExecuteBitsStillStarts) {
    install_game();
    fs::permissions(app.game_exe, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    start_game(app, harness.gui);
    EXPECT_EQ(app.phase, Phase::OpeningGame);
    EXPECT_EQ(wait_for_report(), install.string() + "\nlauncher=1\nargs=0\n");
    // The game still starts, but this execute bit stays clear afterwards, so start_game does not
    // grant execute rights to other users.
    EXPECT_EQ(fs::status(app.game_exe).permissions() & fs::perms::others_exec, fs::perms::none);
}

TEST_F(GameStartTest, MissingGameReturnsToReadyAtOnceWithTheReason) {
    app.close_after_start = true;
    start_game(app, harness.gui);
    EXPECT_EQ(app.phase, Phase::Ready);
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text,
              "Could not start " + app.game_exe.string() + ": No such file or directory (os error 2)");
    // The toast stays for 6 seconds, measured from the gui clock.
    EXPECT_DOUBLE_EQ(app.toast->expires_at, harness.gui.now() + 6.0);
    // close_after_start is set, but the failed start keeps the window open.
    EXPECT_FALSE(harness.gui.requests().close) << "nothing started, so the launcher stays";
}

TEST_F(GameStartTest, CloseAfterStartClosesTheWindowOnceTheGameRuns) {
    install_game();
    app.close_after_start = true;
    start_game(app, harness.gui);
    EXPECT_TRUE(harness.gui.requests().close);
    // Waits for the script so that it finishes before the scratch folder is removed.
    wait_for_report();
}

TEST_F(GameStartTest, ClickingPlayStartsTheGame) {
    install_game();
    const Rect panel{88, 612, 1120, 740};
    // The point is (980, 664), which lies inside the play button of this panel; harness.click
    // hovers, presses and releases there.
    harness.click({panel.x1 - 140, panel.y0 + 52}, [&] { play_panel(app, harness.gui, panel, 1.0); });
    EXPECT_EQ(app.phase, Phase::OpeningGame);
    EXPECT_EQ(wait_for_report(), install.string() + "\nlauncher=1\nargs=0\n");
}

class InstallTest : public PlayPanelTest {
protected:
    void SetUp() override {
        app.phase = Phase::Download;
        app.busy = false;
        app.desktop_shortcut = false;
        set_status(true);
        app.install_folder = scratch.path();
        // The stale message and the pause, set in both the app and the shared TransferControl, are
        // there to show that begin_install clears them.
        app.message = "an earlier failure";
        app.paused = true;
        harness.control->paused = true;
    }

    test::ScratchFolder scratch;
};

TEST_F(InstallTest, BeginInstallClearsPauseAndSendsOneUpdate) {
    begin_install(app, harness.gui);
    EXPECT_TRUE(app.busy);
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(harness.control->paused.load());
    EXPECT_TRUE(app.message.empty());
    EXPECT_EQ(app.phase, Phase::Download);
    // Exactly one Update command is sent, and the phase stays Download until the worker reports
    // progress.
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Update});

    // busy guards against a second Update from a repeated click or call.
    begin_install(app, harness.gui);  // busy now: nothing more
    EXPECT_TRUE(harness.sent().empty());
}

TEST_F(InstallTest, BeginInstallDoesNothingOutsideDownloadAndInterrupted) {
    for (Phase phase : {Phase::Checking, Phase::Apply, Phase::Verify, Phase::Ready, Phase::OpeningGame}) {
        app.phase = phase;
        begin_install(app, harness.gui);
        // In each of these phases begin_install returns without marking the app busy or sending
        // anything.
        EXPECT_FALSE(app.busy) << static_cast<int>(phase);
    }
    EXPECT_TRUE(harness.sent().empty());
}

TEST_F(InstallTest, InstallIntoTheSameFolderWrittenWithATrailingSeparator) {
    // same_folder treats the trailing "/" as the same folder, so the click installs at once
    // without closing the window.
    app.install_target = scratch.path().string() + "/";
    const Rect panel{88, 612, 1120, 740};
    harness.click({panel.x1 - 140, panel.y0 + 52}, [&] { play_panel(app, harness.gui, panel, 1.0); });
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Update});
    EXPECT_FALSE(harness.gui.requests().close);
}

TEST_F(InstallTest, BeginInstallMakesTheShortcutToTheRunningLauncher) {
    {
        // With HOME pointed at the scratch folder and XDG_CONFIG_HOME removed, the Desktop folder
        // resolves inside the scratch folder. Both variables are restored when this block ends,
        // before the entry is read.
        const test::ScopedVariable home("HOME", scratch.path().string());
        const test::ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
        app.desktop_shortcut = true;
        begin_install(app, harness.gui);
    }

    const auto entry = read_file(scratch / "Desktop/MarivoltBrondal.desktop");
    // The shortcut must start the running program, which is the test binary here, read through
    // /proc/self/exe.
    const auto self = fs::read_symlink("/proc/self/exe");
    EXPECT_NE(entry.find("Exec=\"" + self.string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Path=" + self.parent_path().string() + "\n"), std::string::npos) << entry;
    // No toast means the shortcut was written without error, and the Update was still sent.
    EXPECT_FALSE(app.toast.has_value());
    EXPECT_EQ(harness.sent(), std::vector<WorkerCommand>{WorkerCommand::Update});
}

TEST_F(InstallTest, DisabledButtonIgnoresClicks) {
    app.busy = true;
    const Rect panel{88, 612, 1120, 740};
    // While busy, the full press and release over the button sends no command.
    harness.click({panel.x1 - 140, panel.y0 + 52}, [&] { play_panel(app, harness.gui, panel, 1.0); });
    EXPECT_TRUE(harness.sent().empty());
}

TEST_F(PlayPanelTest, PressedButtonSinksAndDarkens) {
    app.phase = Phase::Ready;
    app.busy = false;
    set_status(false);
    const Rect panel{88, 612, 1120, 740};
    const ImVec2 centre{panel.x1 - 140, panel.y0 + 52};
    auto frame_colours = [&](bool down) {
        harness.pointer_at(centre, down);
        std::vector<ImU32> colours;
        harness.frame([&] {
            play_panel(app, harness.gui, panel, 1.0);
            for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) colours.push_back(v.col);
        });
        return colours;
    };
    auto contains = [](const std::vector<ImU32>& colours, Colour c) {
        return std::find(colours.begin(), colours.end(), to_imgui(c)) != colours.end();
    };
    // An unpressed frame first puts the pointer over the button, so the next frame registers a
    // press on it.
    frame_colours(false);
    const auto held = frame_colours(true);
    EXPECT_TRUE(contains(held, Colour{132, 99, 42, 224})) << "pressed base";
    // While held, the shadow alpha is halved from 120 to 60, and the 120 shadow is gone.
    EXPECT_TRUE(contains(held, Colour{0, 0, 0, 60})) << "halved shadow";
    EXPECT_FALSE(contains(held, Colour{0, 0, 0, 120}));
    // The release happens away from the button, so no click fires and the game is not started.
    harness.pointer_at({0, 0}, false);
    harness.frame([&] { play_panel(app, harness.gui, panel, 1.0); });
}

}  // namespace
}  // namespace mb
