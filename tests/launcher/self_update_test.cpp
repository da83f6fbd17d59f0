// Launcher versions, the swap of the executable and the restart.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/build_settings.hpp"
#include "launcher/self_update.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/planted_link.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Masks st_mode down to the rwx and setuid/setgid/sticky bits. The stat result is not checked, so
// a path that cannot be read yields 0 from the zeroed struct.
mode_t permission_bits(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(LauncherVersion, EachPartIsDigitsWithAtMostOnePlus) {
    // Leading zeros and one leading plus are accepted. 18446744073709551615 is the uint64 maximum
    // and parses, while one more overflows to 0. A sign other than plus, any letter, and
    // surrounding spaces each make the whole part 0.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"+2", 2},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", 0},
        {"", 0},
        {"+", 0},
        {"++2", 0},
        {"-2", 0},
        {"x1", 0},
        {"1x", 0},
        {" 1", 0},
        {"1 ", 0},
    };
    for (const auto& [part, expected] : cases) EXPECT_EQ(next_version_number(part), expected) << '"' << part << '"';
}

TEST(LauncherVersion, DottedTextSplitsAtEveryDot) {
    // An empty text is still one part, 0. In "2..x.+4." the empty and x parts become 0, "+4" is 4,
    // and the trailing dot adds a final 0, five parts in all.
    EXPECT_EQ(parse_dotted_version("1.0.0"), (std::vector<std::uint64_t>{1, 0, 0}));
    EXPECT_EQ(parse_dotted_version(""), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(parse_dotted_version("2..x.+4."), (std::vector<std::uint64_t>{2, 0, 0, 4, 0}));
}

TEST(LauncherVersion, NewerOnlyWhenGreaterPartByPart) {
    const std::pair<std::string_view, bool> cases[] = {
        {"1.0.1", true}, {"1.1", true},  {"2", true},     {"1.0.0.1", true}, {"1.0.0.0", true},
        {"+2", true},    {"1.0.0", false}, {"1.0", false}, {"0.9.9", false},  {"", false},
        {"x1", false},   {"-2", false},  {"1.0.-1", false}, {"0.99999", false},
    };
    for (const auto& [candidate, newer] : cases)
        EXPECT_EQ(dotted_version_is_newer(candidate, "1.0.0"), newer) << '"' << candidate << '"';

    // The running build's own version is what the feed is compared with.
    EXPECT_FALSE(launcher_version_is_newer(build::launcher_version));
    // Appending ".1" gives the same parts plus one more, which counts as newer.
    EXPECT_TRUE(launcher_version_is_newer(std::string(build::launcher_version) + ".1"));
}

TEST(LauncherFiles, CompanionsReplaceOrAddTheExtension) {
    EXPECT_EQ(launcher_companion("/opt/mb/MarivoltBrondal", "new"), fs::path("/opt/mb/MarivoltBrondal.new"));
    EXPECT_EQ(launcher_companion("/opt/mb/MarivoltBrondal.exe", "old"), fs::path("/opt/mb/MarivoltBrondal.old"));
    // The dot in the folder name mb.d is not taken as the executable's extension, so ".old" is
    // added to the file name.
    EXPECT_EQ(launcher_companion("/opt/mb.d/MarivoltBrondal", "old"), fs::path("/opt/mb.d/MarivoltBrondal.old"));
}

// Views the characters as bytes without copying; the view lives only as long as text's storage,
// here string literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(LauncherSwap, NewFileTakesThePlaceAndKeepsThePermissionBits) {
    test::ScratchFolder folder;
    const auto exe = folder.write("MarivoltBrondal", "running build");
    // Group write is one of the bits the usual umask would drop from a new file.
    fs::permissions(exe, static_cast<fs::perms>(0775));
    folder.write("MarivoltBrondal.old", "left from an earlier update");
    // The stale file is longer than the new bytes and has narrower bits. Reusing it in place would
    // leave trailing bytes or the wrong mode, and the checks below rule out both.
    const auto stale_new = folder.write("MarivoltBrondal.new", "an interrupted download, longer than the new one");
    fs::permissions(stale_new, static_cast<fs::perms>(0600));

    ASSERT_TRUE(swap_in_executable(exe, bytes_of("newer build")));

    EXPECT_EQ(read_file(exe), "newer build");
    EXPECT_EQ(permission_bits(exe), 0775U);
    // The running build replaces the stale .old, and no .new is left after the swap.
    EXPECT_EQ(read_file(folder / "MarivoltBrondal.old"), "running build");
    EXPECT_FALSE(fs::exists(folder / "MarivoltBrondal.new"));
}

TEST(LauncherSwap, ALinkAtTheNewNameIsReplacedNotWrittenThrough) {
    test::ScratchFolder folder;
    const auto exe = folder.write("MarivoltBrondal", "running build");
    fs::permissions(exe, static_cast<fs::perms>(0755));
    const test::PlantedLink planted(folder / "MarivoltBrondal.new");

    ASSERT_TRUE(swap_in_executable(exe, bytes_of("newer build")));

    // Nothing changed at the link's target, and exe ends up a plain file with the new bytes and
    // its old mode, so the link was replaced, not written through.
    EXPECT_EQ(planted.victim_changes(), "");
    EXPECT_TRUE(test::is_plain_file(exe));
    EXPECT_EQ(read_file(exe), "newer build");
    EXPECT_EQ(permission_bits(exe), 0755U);
}

TEST(LauncherSwap, TheRunningFileStaysReachableThroughOld) {
    test::ScratchFolder folder;
    const auto exe = folder.write("MarivoltBrondal", "running build");
    // A process that has the executable open keeps reading the bytes it started from.
    std::ifstream held(exe, std::ios::binary);

    ASSERT_TRUE(swap_in_executable(exe, bytes_of("newer build")));

    std::ostringstream s;
    s << held.rdbuf();
    // The reader opened before the swap still reads the running build's bytes.
    EXPECT_EQ(s.str(), "running build");
    struct stat old_file {};
    ASSERT_EQ(::stat((folder / "MarivoltBrondal.old").c_str(), &old_file), 0);
    // A link count of 1 means only .old names the old file, so exe names a different file rather
    // than sharing the old one.
    EXPECT_EQ(old_file.st_nlink, 1U);
}

TEST(LauncherSwap, FailuresNameTheirPathAndLeaveTheExecutable) {
    test::ScratchFolder folder;
    const auto exe = folder.write("MarivoltBrondal", "running build");
    // A folder at the .new name stops the download from being written. The error names that
    // folder, and neither exe nor an .old file is touched.
    fs::create_directory(folder / "MarivoltBrondal.new");

    const auto blocked = swap_in_executable(exe, bytes_of("newer build"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(display_patch_error(blocked.error()),
              (folder / "MarivoltBrondal.new").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(exe), "running build");
    EXPECT_FALSE(fs::exists(folder / "MarivoltBrondal.old"));

    // An executable that can neither get a second name nor move aside (a
    // folder that is not empty holds the "old" name): the download stays for
    // next time and the executable where it was.
    test::ScratchFolder other;
    const auto running = other.write("MarivoltBrondal", "running build");
    other.write("MarivoltBrondal.old/kept", "not ours");
    const auto stuck = swap_in_executable(running, bytes_of("newer build"));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(display_patch_error(stuck.error()), running.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(running), "running build");
    // The downloaded bytes stay at .new for a later attempt.
    EXPECT_EQ(read_file(other / "MarivoltBrondal.new"), "newer build");
    EXPECT_EQ(read_file(other / "MarivoltBrondal.old/kept"), "not ours");
}

TEST(LauncherSwap, ALauncherNamedLikeItsUpdateFilesKeepsItsFile) {
    test::ScratchFolder folder;
    for (const char* name : {"MarivoltBrondal.old", "MarivoltBrondal.new"}) {
        // Either name is one the swap itself uses, so swap_in_executable refuses and the file
        // keeps its bytes.
        const auto exe = folder.write(name, "running build");
        const auto refused = swap_in_executable(exe, bytes_of("newer build"));
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(display_patch_error(refused.error()),
                  exe.string() + ": a launcher with the name of its update files cannot replace itself");
        EXPECT_EQ(read_file(exe), "running build") << name;
    }
}

// A stand-in launcher: records its arguments and ends with the given code.
fs::path recording_launcher(const test::ScratchFolder& folder, int exit_code) {
    // The script writes its bracketed arguments to args.part and then renames it to args, so a
    // reader polling for args never sees a half-written file; an empty argument shows as [].
    const auto script = folder.write("MarivoltBrondal",
                                     "#!/bin/sh\n"
                                     "d=$(dirname \"$0\")\n"
                                     "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$d/args.part\"\n"
                                     "mv \"$d/args.part\" \"$d/args\"\n"
                                     "exit " + std::to_string(exit_code) + "\n");
    fs::permissions(script, static_cast<fs::perms>(0755));
    return script;
}

TEST(LauncherRestart, ConsoleModesWaitAndPassOnTheLow8Bits) {
    test::ScratchFolder folder;
    const auto exe = recording_launcher(folder, 7);
    // An argument with spaces and an empty argument must each arrive as one argument, which the
    // bracketed record shows.
    const std::vector<std::string> args{"--update", "--feed", "a folder with spaces", ""};

    EXPECT_EQ(restart_launcher(exe, args, RunMode::Update).exit_code, 7);
    EXPECT_EQ(read_file(folder / "args"), "[--update][--feed][a folder with spaces][]");

    const auto repair = recording_launcher(folder, 255);
    // 255, the largest value an exit status holds, comes back whole.
    EXPECT_EQ(restart_launcher(repair, std::vector<std::string>{"--repair"}, RunMode::Repair).exit_code, 255);
}

TEST(LauncherRestart, ALauncherEndedByASignalGivesThatSignalToEndBy) {
    test::ScratchFolder folder;
    // The script sends SIGTERM to its own shell, so it ends by a signal rather than with an exit
    // code.
    const auto exe = folder.write("MarivoltBrondal", "#!/bin/sh\nkill -TERM $$\n");
    fs::permissions(exe, static_cast<fs::perms>(0755));
    const auto end = restart_launcher(exe, std::vector<std::string>{"--update"}, RunMode::Update);
    EXPECT_EQ(end.signal, SIGTERM);
    // Should the signal not end the process, the shell's code for it.
    EXPECT_EQ(end.exit_code, 128 + SIGTERM);
}

TEST(LauncherRestart, WindowModeReturnsOnceStarted) {
    test::ScratchFolder folder;
    const auto exe = recording_launcher(folder, 9);
    // Returns 0 although the script exits with 9, so window mode does not wait for the new
    // launcher to end.
    EXPECT_EQ(restart_launcher(exe, std::vector<std::string>{"--feed", "x"}, RunMode::Window).exit_code, 0);
    // The new launcher runs on by itself; wait for its trace so the folder can
    // go. The bound only keeps a launcher that never starts from hanging the test.
    for (int i = 0; i < 6000 && !fs::exists(folder / "args"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(folder / "args"), "[--feed][x]");
}

TEST(LauncherRestart, AMissingLauncherIsReportedWithExitCode1) {
    test::ScratchFolder folder;
    // A mode that waits and one that returns once started report a failed start the same way: exit
    // code 1 and one line on stderr with the OS error.
    for (const auto mode : {RunMode::Update, RunMode::Window}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(restart_launcher(folder / "gone", {}, mode).exit_code, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "starting the updated launcher: No such file or directory (os error 2)\n");
    }
}

}  // namespace
}  // namespace mb
