/*
 * Builds the list of named scenes the render and glyph tests walk through. Each scene is a setter
 * on LauncherApp plus an optional pointer position for hover states. Setters change only what
 * their state needs, so clear_scene must run before each one to reset everything a previous scene
 * may have changed. sample_status supplies the check result. The download and verify setters are
 * shared lambdas, copied into each scene that builds on them.
 */
#pragma once
// The window in each state a person can meet it in, set by hand on a window
// state: the render tests draw every scene into a PNG file, and the glyph test
// reads every character each one draws.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/window/app.hpp"

namespace mb::test {

struct Scene {
    std::string name;
    std::function<void(LauncherApp&)> set;
    // Left empty, no pointer position is passed to the paint call.
    std::optional<ImVec2> pointer{};  // where the pointer rests, for hovers and tooltips
};

// A check result: an update over an install, or a first install.
inline InstallStatus sample_status(bool fresh) {
    InstallStatus s;
    // A first install has no patches and starts from 1000; an update applies 2 patches from 1019.
    // Both end at 1021.
    s.patch_count = fresh ? 0 : 2;
    // 734'003'200 is 700 × 1'048'576, 700 MiB, the same total the download scenes use.
    s.download_bytes = 734'003'200;
    s.installed = ContentVersion{fresh ? 1000u : 1019u};
    s.latest = ContentVersion{1021};
    s.fresh_install = fresh;
    return s;
}

// What a scene may leave behind that the next one does not set itself.
inline void clear_scene(LauncherApp& a) {
    // With auto_started set, an update shown as pending is not started on its own while the scene
    // is drawn.
    a.auto_started = true;  // a pending update stays pending, as after a failed automatic start
    a.phase = Phase::Ready;
    a.busy = false;
    a.paused = false;
    a.repairing = false;
    a.status = sample_status(false);
    a.done = a.total = 0;
    a.progress = 0;
    a.speed = 0;
    a.repaired_count.reset();
    a.message.clear();
    a.page = Page::Home;
    a.settings_open = false;
    a.open_article.reset();
    a.toast.reset();
    // The target differs from the current install folder, so the install scenes show a folder that
    // is about to change.
    a.install_target = "/opt/MarivoltBrondal";
    a.install_folder = "/games/MarivoltBrondal";
    // Choice 0 is reset here because the settings scenes set other choices. The render test
    // expects a limit of 10485760 after the scene with choice 1.
    a.speed_limit_choice = 0;
}

// Texts from outside in Latin, Greek and Cyrillic letters.
inline constexpr const char* foreign_folder = "/home/Σοφία/Игры/Łódź Ærø/MarivoltBrondal";
inline constexpr const char* foreign_failure = "/home/Σοφία/Игры/pack.bin: Отказано в доступе (ошибка 13)";

// The chrome buttons' centres in the 1120 x 740 window.
inline const ImVec2 help_button_centre{1120 - 112, 32};
inline const ImVec2 minimize_button_centre{1120 - 64, 32};
inline const ImVec2 close_button_centre{1120 - 28, 32};

// The order matters only for naming the PNG files; each scene is independent once clear_scene has
// run.
inline std::vector<Scene> window_scenes() {
    auto downloading = [](LauncherApp& a) {
        a.phase = Phase::Download;
        a.busy = true;
        // 308'281'344 / 734'003'200 = 0.42, so the byte counts agree with the progress fraction.
        a.done = 308'281'344;
        a.total = 734'003'200;
        a.progress = 0.42f;
    };
    auto verifying = [](LauncherApp& a) {
        a.phase = Phase::Verify;
        a.busy = true;
        a.done = 812;
        a.total = 2048;
        a.progress = 812.0f / 2048.0f;
    };
    return {
        {"play-checking",
         [](LauncherApp& a) {
             a.phase = Phase::Checking;
             a.busy = true;
             a.status.reset();
         }},
        {"play-ready",
         [](LauncherApp& a) { a.repaired_count = 3; }},
        {"play-ready-verified",
         [](LauncherApp& a) { a.repaired_count = 0; }},
        {"play-install",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.status = sample_status(true);
         }},
        {"play-update-available",
         [](LauncherApp& a) { a.phase = Phase::Download; }},
        {"play-download",
         [=](LauncherApp& a) {
             downloading(a);
             // 12.5 MiB per second.
             a.speed = 12.5 * 1'048'576;
         }},
        {"play-install-download",
         [=](LauncherApp& a) {
             downloading(a);
             a.status = sample_status(true);
         }},
        {"play-download-paused",
         [=](LauncherApp& a) {
             downloading(a);
             a.paused = true;
         }},
        {"play-apply",
         [](LauncherApp& a) {
             a.phase = Phase::Apply;
             a.busy = true;
             a.done = 3;
             a.total = 7;
             a.progress = 3.0f / 7.0f;
         }},
        {"play-verify", verifying},
        {"play-verify-repair",
         [=](LauncherApp& a) {
             verifying(a);
             // The same verify progress, but shown as a repair.
             a.repairing = true;
         }},
        {"play-interrupted",
         [](LauncherApp& a) {
             a.phase = Phase::Interrupted;
             a.progress = 0.42f;
             a.message = "patches/1020/files.pack: connection reset by peer";
         }},
        {"play-interrupted-long-message",
         [](LauncherApp& a) {
             a.phase = Phase::Interrupted;
             a.progress = 0.42f;
             a.message =
                 "https://updates.marivolt.example/releases/alpha/patches/1021/pack-0003.bin: Failure when receiving "
                 "data from the peer (the connection was reset while the body was being read)";
         }},
        {"play-first-check-failed",
         [](LauncherApp& a) {
             a.phase = Phase::Interrupted;
             // With no status and Interrupted, the panel shows the Retry state reached when the
             // first check fails.
             a.status.reset();
             a.message = "https://127.0.0.1:9/feed.json: Connection refused";
         }},
        {"play-install-long-folder",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.status = sample_status(true);
             a.install_target =
                 "/home/someone-with-a-long-name/Games/Installed by hand/Alpha builds/2026/MarivoltBrondal";
         }},
        {"play-opening-with-toast",
         [](LauncherApp& a) {
             a.phase = Phase::OpeningGame;
             // Ready cannot be the phase here: OpeningGame is set so the toast shows over the
             // Starting state.
             a.show_toast("News and patch notes are sample text for now", 0, 1e9);
         }},
        {"outside-texts-folder",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.status = sample_status(true);
             a.install_target = foreign_folder;
             a.show_toast("Could not install there: the system did not allow the install folder", 0, 1e9);
         }},
        {"outside-texts-failure",
         [](LauncherApp& a) {
             a.phase = Phase::Interrupted;
             a.message = foreign_failure;
             a.install_folder = foreign_folder;
             a.settings_open = true;
             // The foreign text goes into the toast, the message and the settings window's folder,
             // so all three must draw those glyphs.
             a.show_toast(std::string("No Desktop shortcut: ") + foreign_failure, 0, 1e9);
         }},
        {"tooltip-help", [](LauncherApp&) {}, help_button_centre},
        {"tooltip-minimize", [](LauncherApp&) {}, minimize_button_centre},
        {"tooltip-close", [](LauncherApp&) {}, close_button_centre},
        {"page-news", [](LauncherApp& a) { a.page = Page::News; }},
        {"page-patches", [](LauncherApp& a) { a.page = Page::Patches; }},
        {"article-window-0", [](LauncherApp& a) { a.open_article = 0; }},
        {"article-window", [](LauncherApp& a) { a.open_article = 1; }},
        {"settings-window",
         [](LauncherApp& a) {
             a.settings_open = true;
             // The render test expects this choice to set the shared speed limit to 10485760 bytes
             // per second, 10 MiB/s.
             a.speed_limit_choice = 1;
         }},
        {"settings-window-busy",
         [=](LauncherApp& a) {
             // The settings window over a running download, with a different limit choice.
             downloading(a);
             a.settings_open = true;
             a.speed_limit_choice = 2;
         }},
    };
}

}  // namespace mb::test
