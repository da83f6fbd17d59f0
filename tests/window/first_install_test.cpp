/*
 * Tests the first-install helpers and the move of the launcher into a chosen folder. The plain
 * helpers are checked against scratch folders: product folder names, emptiness, the writability
 * probe, the target for a picked folder and the copy's arguments. MoveLauncherTest gives each test
 * its own HOME, desktop folder and PATH, so shell scripts can stand in for the launcher, pkexec
 * and zenity. The launcher script writes its working folder and arguments to a file, and tests
 * wait for that file because the copy starts as a separate process. Each test checks the copy, the
 * desktop entry, the toast and whether the window asked to close.
 */
#include "launcher/window/first_install.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/window/assets.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/window/panel_harness.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Only the exact fifteen letters in any mix of case pass. A trailing space, an inner space, a
// missing letter, an empty name, or two non-ASCII bytes in place of a letter all fail.
TEST(ProductFolderName, FifteenLettersInAnyCase) {
    EXPECT_TRUE(is_product_folder_name("MarivoltBrondal"));
    EXPECT_TRUE(is_product_folder_name("MARIVOLTBRONDAL"));
    EXPECT_TRUE(is_product_folder_name("marivoltbrondal"));
    EXPECT_FALSE(is_product_folder_name("MarivoltBrondal "));
    EXPECT_FALSE(is_product_folder_name("Marivolt Brondal"));
    EXPECT_FALSE(is_product_folder_name("MarivoltBronda"));
    EXPECT_FALSE(is_product_folder_name(""));
    EXPECT_FALSE(is_product_folder_name("MarivoltBrond\xc3\xa1l"));
}

// A hidden file still counts as an entry. A missing path and a regular file both give false, not
// true.
TEST(FolderIsEmpty, OnlyAListableFolderWithoutEntries) {
    test::ScratchFolder scratch;
    fs::create_directories(scratch / "empty");
    scratch.write("full/.hidden", "");
    scratch.write("a-file", "x");
    EXPECT_TRUE(folder_is_empty(scratch / "empty"));
    EXPECT_FALSE(folder_is_empty(scratch / "full"));
    EXPECT_FALSE(folder_is_empty(scratch / "missing"));
    EXPECT_FALSE(folder_is_empty(scratch / "a-file"));
}

TEST(ProbeFolderWritable, CreatesTheFolderAndLeavesNoProbe) {
    test::ScratchFolder scratch;
    const auto folder = scratch / "a/b/c";
    // Missing parents a and b are created too.
    EXPECT_TRUE(probe_folder_writable(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // The probe file must be removed once it has been written.
    EXPECT_FALSE(fs::exists(folder / ".write-test"));

    scratch.write("blocker", "a file where a folder should be");
    // The folder cannot be created under a regular file, so the probe reports false rather than
    // throwing.
    EXPECT_FALSE(probe_folder_writable(scratch / "blocker/sub"));
}

TEST(ProbeFolderWritable, NeverWritesThroughALinkLeftInTheFolder) {
    test::ScratchFolder scratch;
    const auto victim = scratch.write("victim.txt", "precious");
    fs::create_directories(scratch / "target");
    // A symbolic link is planted at the probe's own name, pointing at a file outside the folder.
    fs::create_symlink(victim, scratch / "target/.write-test");

    probe_folder_writable(scratch / "target");
    EXPECT_EQ(read_file(victim), "precious");
    // symlink_status looks at the link itself, so this shows the link was removed rather than its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "target/.write-test")));
    // With the link gone, a second probe in the same folder succeeds.
    EXPECT_TRUE(probe_folder_writable(scratch / "target"));
}

TEST(InstallTargetForPick, ProductFolderEmptyFolderOrAFolderInside) {
    test::ScratchFolder scratch;
    fs::create_directories(scratch / "empty");
    scratch.write("MARIVOLTBRONDAL/old.txt", "x");
    scratch.write("Games/other.txt", "x");

    // An empty folder is used as it is. So is a folder with the product name in any case, even
    // with files in it.
    EXPECT_EQ(install_target_for_pick(scratch / "empty"), scratch / "empty");
    EXPECT_EQ(install_target_for_pick(scratch / "MARIVOLTBRONDAL"), scratch / "MARIVOLTBRONDAL");
    // A trailing slash on a product folder is kept as given.
    EXPECT_EQ(install_target_for_pick(scratch.path() / "MARIVOLTBRONDAL/"), scratch.path() / "MARIVOLTBRONDAL/");
    // Any other non-empty folder, or one that cannot be listed, gets a MarivoltBrondal folder
    // inside it, even at the root.
    EXPECT_EQ(install_target_for_pick(scratch / "Games"), scratch / "Games/MarivoltBrondal");
    EXPECT_EQ(install_target_for_pick(scratch / "unlistable"), scratch / "unlistable/MarivoltBrondal");
    EXPECT_EQ(install_target_for_pick("/"), fs::path("/MarivoltBrondal"));
}

TEST(LauncherCopyArguments, FirstInstallTheOriginalAndACustomFeed) {
    using Args = std::vector<std::string>;
    // With no original to remove and the default feed, only the first-install flag is passed.
    EXPECT_EQ(launcher_copy_arguments(std::nullopt, std::nullopt), Args{"--first-install"});
    EXPECT_EQ(launcher_copy_arguments(fs::path("/home/a/MarivoltBrondal"), std::nullopt),
              (Args{"--first-install", "--remove-original", "/home/a/MarivoltBrondal"}));
    EXPECT_EQ(launcher_copy_arguments(fs::path("/l"), std::string("https://mirror.example/live")),
              (Args{"--first-install", "--remove-original", "/l", "--feed", "https://mirror.example/live"}));
    EXPECT_EQ(launcher_copy_arguments(std::nullopt, std::string("http://127.0.0.1:8080/")),
              (Args{"--first-install", "--feed", "http://127.0.0.1:8080/"}));
    // The copy runs from the install folder: a relative feed folder must still name the same place.
    EXPECT_EQ(launcher_copy_arguments(std::nullopt, std::string("releases/demo")),
              (Args{"--first-install", "--feed", (fs::current_path() / "releases/demo").string()}));
}

// A home of its own, stand-ins for the launcher and for the elevation tool.
class MoveLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch / "home";
        // The desktop becomes $HOME/Desk, so shortcuts are expected in home/Desk.
        scratch.write("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
        fs::create_directories(scratch / "bin");
        record = scratch / "started.txt";
        // The script writes its working folder and each argument in brackets to a .part file, then
        // renames it. That way wait_for_record never reads a half-written record. When the first
        // argument is --prepare-folder it exits 1, so preparation through it fails.
        launcher = scratch.write("original/MarivoltBrondal",
                                 "#!/bin/sh\n"
                                 "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + record.string() + ".part'\n"
                                 "mv '" + record.string() + ".part' '" + record.string() + "'\n"
                                 "[ \"$1\" = \"--prepare-folder\" ] && exit 1\n"
                                 "exit 0\n");
        // owner_all includes execute, so the script can be started; one test later removes that.
        fs::permissions(launcher, fs::perms::owner_all);
        target = scratch / "games/MarivoltBrondal";
        app.install_folder = launcher.parent_path();
        app.install_target = target;
        app.desktop_shortcut = true;
        // The trailing slash is kept, and the record below expects it passed through unchanged.
        app.custom_feed = std::string("https://mirror.example/live/");
    }

    void stand_in_pkexec(const std::string& body) {
        // This goes into scratch/bin, which PATH searches first, so elevation runs this script.
        const auto path = scratch.write("bin/pkexec", "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string wait_for_record() {
        // Waits up to 500 × 10 ms = 5 s, then reads the file whether or not it appeared.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file(record);
    }

    void move() { move_launcher_to_folder(app, harness.gui, target, launcher); }

    test::ScratchFolder scratch;
    fs::path home, record, launcher, target;
    // Declared before harness, so these variables are already set when the harness and its app are
    // built. Being destroyed in reverse order, they are restored only after the harness is gone.
    test::ScopedVariable home_variable{"HOME", (scratch / "home").string()};
    test::ScopedVariable config_variable{"XDG_CONFIG_HOME", std::nullopt};
    test::ScopedVariable data_variable{"XDG_DATA_HOME", std::nullopt};
    test::ScopedVariable path_variable{"PATH", (scratch / "bin").string() + ":/usr/bin:/bin"};
    test::PanelHarness harness;
    LauncherApp& app = *harness.app;
};

TEST_F(MoveLauncherTest, CopiesMakesTheShortcutStartsTheCopyAndCloses) {
    move();

    // The streamed text is evaluated only when the assertion fails, that is, only when a toast
    // exists.
    ASSERT_FALSE(app.toast.has_value()) << app.toast->text;
    const auto copy = target / "MarivoltBrondal";
    EXPECT_EQ(read_file(copy), read_file(launcher));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The temporary copy must not be left behind once the copy is in place.
    EXPECT_FALSE(fs::exists(target / "MarivoltBrondal.tmp"));

    const auto entry = read_file(home / "Desk/MarivoltBrondal.desktop");
    // Exec names the copy, quoted; Path names the target folder.
    EXPECT_NE(entry.find("Exec=\"" + copy.string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Path=" + target.string() + "\n"), std::string::npos) << entry;
    // The desktop shows the crest, from a file the entry names wherever it is.
    const auto icon_line = entry.find("\nIcon=");
    ASSERT_NE(icon_line, std::string::npos) << entry;
    // Takes the text after "\nIcon=" (6 characters) up to the next newline.
    const fs::path icon = entry.substr(icon_line + 6, entry.find('\n', icon_line + 1) - icon_line - 6);
    EXPECT_TRUE(icon.is_absolute()) << icon;
    EXPECT_EQ(icon, home / ".local/share/icons/hicolor/256x256/apps/marivoltbrondal.png");
    const auto crest = assets::crest();
    EXPECT_EQ(read_file(icon), std::string(crest.begin(), crest.end()));

    // The copy runs in the target folder, with the first-install flag, this launcher as the
    // original to remove, and the custom feed.
    EXPECT_EQ(wait_for_record(), target.string() + "\n[--first-install]\n[--remove-original]\n[" + launcher.string() +
                                     "]\n[--feed]\n[https://mirror.example/live/]\n");
    EXPECT_TRUE(harness.gui.requests().close);
    EXPECT_TRUE(fs::exists(launcher)) << "the copy removes the original, not this process";
}

TEST_F(MoveLauncherTest, DefaultFeedIsNotPassedAndNoShortcutWhenNotChosen) {
    app.custom_feed.reset();
    app.desktop_shortcut = false;
    move();

    EXPECT_EQ(wait_for_record(),
              target.string() + "\n[--first-install]\n[--remove-original]\n[" + launcher.string() + "]\n");
    // When no shortcut is wanted, not even the desktop folder is created.
    EXPECT_FALSE(fs::exists(home / "Desk"));
    EXPECT_TRUE(harness.gui.requests().close);
}

TEST_F(MoveLauncherTest, ReplacesAnEarlierCopyAndItsShortcut) {
    // An earlier copy and an entry that points elsewhere are both overwritten.
    scratch.write("games/MarivoltBrondal/MarivoltBrondal", "an older launcher");
    scratch.write("home/Desk/MarivoltBrondal.desktop", "[Desktop Entry]\nExec=/somewhere/else\n");
    move();
    EXPECT_EQ(read_file(target / "MarivoltBrondal"), read_file(launcher));
    EXPECT_NE(read_file(home / "Desk/MarivoltBrondal.desktop").find(target.string()), std::string::npos);
    // Waiting lets the started copy finish writing before the scratch folder is removed.
    wait_for_record();
}

TEST_F(MoveLauncherTest, DeclinedElevationLeavesEverythingAsItWas) {
    // A regular file at games means the target cannot be created directly, so preparation goes
    // through pkexec.
    scratch.write("games", "a file where the folder should be");
    // 126 is pkexec's exit status when authorization is not obtained.
    stand_in_pkexec("exit 126\n");
    move();

    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text, "Could not install there: the system did not allow the install folder");
    // This kind of toast lasts 8 s from the harness clock's current time.
    EXPECT_DOUBLE_EQ(app.toast->expires_at, harness.gui.now() + 8.0);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(harness.gui.requests().close);
    EXPECT_FALSE(fs::exists(home / "Desk"));
}

TEST_F(MoveLauncherTest, FailedPreparationNamesTheFolder) {
    scratch.write("games", "a file where the folder should be");
    // pkexec's arguments start with the launcher, so this runs the launcher script with
    // --prepare-folder and the target.
    stand_in_pkexec("exec \"$@\"\n");  // runs the launcher, whose preparation fails
    move();

    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text, "Could not install there: " + target.string() + " could not be prepared");
    // The preparation runs in the test's working folder, not the target, and is given the target
    // as its argument.
    EXPECT_EQ(wait_for_record(), fs::current_path().string() + "\n[--prepare-folder]\n[" + target.string() + "]\n");
    EXPECT_FALSE(harness.gui.requests().close);
}

TEST_F(MoveLauncherTest, SuccessfulPreparationGoesOnWithTheCopy) {
    scratch.write("games", "a file where the folder should be");
    // Stands for the elevated preparation: it makes the folder writable.
    stand_in_pkexec("[ \"$2\" = \"--prepare-folder\" ] || exit 1\nrm -f '" + (scratch / "games").string() +
                    "'\nmkdir -p \"$3\"\n");
    move();

    ASSERT_FALSE(app.toast.has_value()) << app.toast->text;
    EXPECT_TRUE(fs::exists(target / "MarivoltBrondal"));
    EXPECT_TRUE(harness.gui.requests().close);
    wait_for_record();
}

TEST_F(MoveLauncherTest, CopyThatCannotStartStaysAndTheWindowStaysOpen) {
    // The copy keeps the original's mode, so without execute permission starting it fails with
    // error 13.
    fs::permissions(launcher, fs::perms::owner_read | fs::perms::owner_write);
    app.desktop_shortcut = false;
    move();

    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text,
              "Could not start " + (target / "MarivoltBrondal").string() + ": Permission denied (os error 13)");
    // A failure to start shows for 6 s, shorter than the 8 s for a refused install.
    EXPECT_DOUBLE_EQ(app.toast->expires_at, harness.gui.now() + 6.0);
    EXPECT_TRUE(fs::exists(target / "MarivoltBrondal"));
    EXPECT_FALSE(harness.gui.requests().close);
}

TEST_F(MoveLauncherTest, FailedCopyNamesTheDestination) {
    // A non-empty folder sits where the copied launcher file should go, so the copy fails.
    scratch.write("games/MarivoltBrondal/MarivoltBrondal/in-the-way", "a folder where the copy should go");
    move();

    ASSERT_TRUE(app.toast.has_value());
    EXPECT_TRUE(app.toast->text.starts_with("Could not install there: " + (target / "MarivoltBrondal").string() + ": "))
        << app.toast->text;
    EXPECT_FALSE(harness.gui.requests().close);
    // A failed copy leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(target / "MarivoltBrondal.tmp"));
}

TEST_F(MoveLauncherTest, UnknownLauncherPath) {
    // Without the launcher's own path there is nothing to copy. The same holds for a shortcut,
    // which would have no program to name.
    move_launcher_to_folder(app, harness.gui, target, std::nullopt);
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text, "Could not install there: this launcher's path is unknown");

    create_desktop_shortcut(app, harness.gui, std::nullopt);
    EXPECT_EQ(app.toast->text, "No Desktop shortcut: this launcher's path is unknown");
    EXPECT_DOUBLE_EQ(app.toast->expires_at, harness.gui.now() + 6.0);
}

TEST_F(MoveLauncherTest, ShortcutFailureIsReportedAndTheInstallGoesOn) {
    // A regular file where the desktop folder should be blocks only the shortcut. The copy still
    // starts and the window still closes.
    scratch.write("home/Desk", "a file where the desktop folder should be");
    move();
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_TRUE(app.toast->text.starts_with("No Desktop shortcut: ")) << app.toast->text;
    EXPECT_TRUE(harness.gui.requests().close);
    wait_for_record();
}

TEST_F(MoveLauncherTest, PickerAnswerBecomesTheTarget) {
    const auto picked = scratch / "picked folder";
    scratch.write("picked folder/something", "x");
    const auto picker =
        scratch.write("bin/zenity", "#!/bin/sh\necho '" + picked.string() + "'\n");
    fs::permissions(picker, fs::perms::owner_all);
    pick_install_folder(app);
    // The picked folder is not empty, so the product folder inside it becomes the target, as
    // install_target_for_pick gives.
    EXPECT_EQ(app.install_target, picked / "MarivoltBrondal");

    // Exit status 1 with no output stands for a cancelled picker.
    scratch.write("bin/zenity", "#!/bin/sh\nexit 1\n");
    pick_install_folder(app);
    EXPECT_EQ(app.install_target, picked / "MarivoltBrondal") << "a cancelled picker changes nothing";
}

}  // namespace
}  // namespace mb
