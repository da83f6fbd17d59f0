#include "brondal-patch/verify.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "feed/sha256.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using Clock = std::chrono::steady_clock;

std::string key_of(std::string_view path) {
    std::string key(path);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Present with the digest of `content`, or absent when content is nullopt.
ExpectedFileMap map_of(std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> entries) {
    ExpectedFileMap map;
    for (const auto& [path, content] : entries) {
        ExpectedFile file{std::string(path), std::nullopt, 0};
        if (content) {
            file.sha256 = hash_bytes_sha256(*content);
            file.bytes = content->size();
        }
        map.insert_or_assign(key_of(path), std::move(file));
    }
    return map;
}

std::vector<std::string> paths_of(const std::vector<ExpectedFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    return paths;
}

// A socket is present but cannot be opened for reading, even by root.
void place_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class VerifyTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::vector<WorkerEvent> events;
    EventSink sink = [this](WorkerEvent event) { events.push_back(std::move(event)); };
};

TEST_F(VerifyTest, EmptyMapSendsOnlyTheFinalProgress) {
    auto differing = check_files(folder.path(), {}, sink);
    ASSERT_TRUE(differing);
    EXPECT_TRUE(differing->empty());
    EXPECT_EQ(events, (std::vector<WorkerEvent>{event::Progress{0, 0}}));
}

TEST_F(VerifyTest, ListsEveryEntryTheInstallDoesNotSatisfyInMapOrder) {
    folder.write("Data/Good.txt", "good");
    folder.write("Data/changed.txt", "changed on disk");
    folder.write("stale.txt", "should be gone");
    folder.write("INI/GameSetup.INI", "the player's own settings");
    folder.write("INI/other.ini", "x");
    fs::create_directories(folder / "folder.txt");
    auto map = map_of({
        {"data/good.txt", "good"},
        {"data/changed.txt", "release content"},
        {"data/missing.txt", "release content"},
        {"stale.txt", std::nullopt},
        {"gone.txt", std::nullopt},
        {"ini/gamesetup.ini", "release settings"},
        {"ini\\other.ini", "y"},  // not the settings file, so hashed
        {"folder.txt", "a file"},
    });
    // The size is never compared: the digest alone decides.
    map.at("data/good.txt").bytes = 12345;
    auto differing = check_files(folder.path(), map, sink);
    ASSERT_TRUE(differing) << display_patch_error(differing.error());
    EXPECT_EQ(paths_of(*differing), (std::vector<std::string>{"data/changed.txt", "data/missing.txt", "folder.txt",
                                                              "ini\\other.ini", "stale.txt"}));
    EXPECT_EQ((*differing)[0], map.at("data/changed.txt"));
    EXPECT_FALSE((*differing)[4].sha256);
    // How many reports come before the final one depends on the clock (the
    // pacing has a test of its own); the final one always counts every entry.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (WorkerEvent{event::Progress{8, 8}}));
    for (const WorkerEvent& e : events) EXPECT_EQ(std::get<event::Progress>(e).total, 8u);
}

TEST_F(VerifyTest, SettingsFileMissingIsListed) {
    auto differing = check_files(folder.path(), map_of({{"INI/GameSetup.ini", "x"}}), sink);
    ASSERT_TRUE(differing);
    EXPECT_EQ(paths_of(*differing), std::vector<std::string>{"INI/GameSetup.ini"});
}

TEST_F(VerifyTest, PacingFollowsTheCallersLastReport) {
    folder.write("a", "a");
    const auto map = map_of({{"a", "a"}, {"b", "b"}});
    Clock::time_point last_report{};  // long ago: the first entry reports at once
    ASSERT_TRUE(verify_install(folder.path(), map, {last_report, sink}));
    EXPECT_EQ(events, (std::vector<WorkerEvent>{event::Progress{0, 2}, event::Progress{2, 2}}));
    EXPECT_GT(last_report, Clock::time_point{});

    // A report time ahead of the clock counts as no time passed.
    events.clear();
    last_report = Clock::now() + std::chrono::hours(1);
    ASSERT_TRUE(verify_install(folder.path(), map, {last_report, sink}));
    EXPECT_EQ(events, (std::vector<WorkerEvent>{event::Progress{2, 2}}));
}

TEST_F(VerifyTest, FileThatCannotBeReadEndsVerification) {
    const fs::path socket_path = folder / "held.dat";
    place_socket(socket_path);

    auto differing =
        check_files(folder.path(), map_of({{"a-missing.txt", "a"}, {"held.dat", "x"}, {"z.txt", "z"}}), sink);
    ASSERT_FALSE(differing);
    EXPECT_EQ(display_patch_error(differing.error()),
              socket_path.string() + ": No such device or address (os error 6)");
    EXPECT_TRUE(events.empty());  // no final Progress after a failure
}

// Someone with write access to the install put these where game files belong:
// neither is read (a FIFO would block, a device never end), each simply differs.
TEST_F(VerifyTest, AFifoOrALinkToADeviceIsAFileThatDiffers) {
    folder.write("good.txt", "good");
    ASSERT_EQ(::mkfifo((folder / "fifo.dat").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", folder / "zero.dat");

    auto differing =
        check_files(folder.path(), map_of({{"fifo.dat", "x"}, {"good.txt", "good"}, {"zero.dat", "x"}}), sink);
    ASSERT_TRUE(differing) << display_patch_error(differing.error());
    EXPECT_EQ(paths_of(*differing), (std::vector<std::string>{"fifo.dat", "zero.dat"}));
}

// Files are hashed side by side; what comes back must not show it.
TEST_F(VerifyTest, ManyFilesGiveTheListInMapOrderAndTheFirstFailureInMapOrder) {
    ExpectedFileMap map;
    std::vector<std::string> wanted;
    for (int i = 0; i < 300; ++i) {
        const std::string path = fmt::format("f/{:03}.dat", i);
        // Sizes vary so that files finish out of order.
        const std::string content(static_cast<std::size_t>((i * 7919) % 200'000), static_cast<char>('a' + i % 26));
        folder.write(path, i % 3 == 0 ? content + "changed" : content);
        if (i % 3 == 0) wanted.push_back(path);
        map.insert_or_assign(path, ExpectedFile{path, hash_bytes_sha256(content), content.size()});
    }
    auto differing = check_files(folder.path(), map, sink);
    ASSERT_TRUE(differing) << display_patch_error(differing.error());
    EXPECT_EQ(paths_of(*differing), wanted);

    // Two files that cannot be read: the first in map order is the one named,
    // whichever thread meets its failure first.
    for (const int i : {120, 260}) {
        const fs::path path = folder / fmt::format("f/{:03}.dat", i);
        fs::remove(path);
        place_socket(path);
    }
    events.clear();
    differing = check_files(folder.path(), map, sink);
    ASSERT_FALSE(differing);
    EXPECT_EQ(display_patch_error(differing.error()),
              (folder / "f/120.dat").string() + ": No such device or address (os error 6)");
    // A refused path right after a file that fails, met while that file may
    // still be hashed: the file's failure comes first.
    map.insert_or_assign("f/120.e", ExpectedFile{"c:/boot.ini", std::string(64, '0'), 1});
    differing = check_files(folder.path(), map, sink);
    ASSERT_FALSE(differing);
    EXPECT_EQ(display_patch_error(differing.error()),
              (folder / "f/120.dat").string() + ": No such device or address (os error 6)");
}

TEST_F(VerifyTest, RefusedPathEndsVerification) {
    auto differing = check_files(folder.path(), map_of({{"c:/boot.ini", "x"}}), sink);
    ASSERT_FALSE(differing);
    EXPECT_EQ(display_patch_error(differing.error()), "c:/boot.ini: invalid virtual path: c:/boot.ini");
}

}  // namespace
}  // namespace mb
