// The running program's own name and file, seen from a copy of a small
// program onto whose name another file is moved while it runs, as a launcher
// beside it does when it updates itself.

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/release_builder.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for `file` to appear; the bound only keeps a broken run from hanging.
bool appears(const fs::path& file) {
    for (int i = 0; i < 6000; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Starts the report program with `start` (its path last or followed by the
// loader's arguments), lets `change` act on its file once it runs (giving back
// what went wrong, if anything), and gives back what it reported. The report
// goes to `reports`, the program's folder unless given.
std::string report_after(std::vector<std::string> start, const fs::path& program,
                         const std::function<std::string()>& change, fs::path reports = {}) {
    if (reports.empty()) reports = program.parent_path();
    const auto report = reports / "report";
    start.push_back(report.string());
    test::ProcessResult copy;
    std::thread run([&] { copy = test::run_process(start); });
    const bool ready = appears(report.string() + ".ready");
    const std::string changed = ready ? change() : "";
    test::write_file(report.string() + ".go", "");
    run.join();
    if (!changed.empty()) return "not changed: " + changed;
    if (!ready || copy.exit_code != 0) return "the program failed: " + copy.out + copy.err;
    return test::read_file(report);
}

// Moves a newer file onto the program's name, as a launcher beside it does
// when it updates itself.
std::string replace(const fs::path& program) {
    std::error_code replaced;
    fs::create_hard_link(program, program.string() + ".old", replaced);
    if (!replaced) test::write_file(program.string() + ".new", "a newer build");
    if (!replaced) fs::rename(program.string() + ".new", program, replaced);
    return replaced ? replaced.message() : "";
}

std::string report_after_replacement(std::vector<std::string> start, const fs::path& program) {
    return report_after(std::move(start), program, [&] { return replace(program); });
}

TEST(ExecutablePath, NamesTheFileStartedFromAfterANewerOneTookItsName) {
    test::ScratchFolder scratch;
    const auto program = scratch / "MarivoltBrondal";
    fs::copy_file(MB_REPORT_PROGRAM, program);
    const auto program_bytes = fs::file_size(program);

    // The name it was started from, where the newer build now stands; its own
    // bytes are still those it runs.
    EXPECT_EQ(report_after_replacement({program.string()}, program),
              program.string() + "\n" + std::to_string(program_bytes));
}

// The same started by the system and through the dynamic loader, from a
// folder whose name holds a line break, as root and as a user without
// privileges (who may read where the system's links point, not follow all).
TEST(ExecutablePath, IsTheStartedFileHoweverStartedAndWhoeverRunsIt) {
    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    test::ScratchFolder scratch;
    scratch.open_to_others();
    const auto loader = scratch / "ld.so";
    fs::copy_file(system_loader, loader);
    for (const bool through_loader : {false, true}) {
        for (const bool privileged : {true, false}) {
            SCOPED_TRACE(std::string(through_loader ? "through the loader" : "started by the system") +
                         (privileged ? ", as root" : ", without privileges"));
            const auto folder = scratch / ("Games\nMarivolt" + std::to_string(through_loader) + std::to_string(privileged));
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::all);
            const auto program = folder / "MarivoltBrondal";
            fs::copy_file(MB_REPORT_PROGRAM, program);
            fs::permissions(program, static_cast<fs::perms>(0755));
            // Only its owner may give the file a second name.
            constexpr uid_t nobody = 65534;
            if (!privileged) {
                ASSERT_EQ(::chown(program.c_str(), nobody, nobody), 0);
            }
            std::vector<std::string> start{program.string()};
            if (through_loader) start.insert(start.begin(), loader.string());
            const auto report = [&] { return report_after_replacement(start, program); };
            EXPECT_EQ(privileged ? report() : test::run_unprivileged(report),
                      program.string() + "\n" + std::to_string(fs::file_size(MB_REPORT_PROGRAM)));
        }
    }
}

TEST(ExecutablePath, IsTheProgramNotTheDynamicLoaderThatRunsIt) {
    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    test::ScratchFolder scratch;
    const auto loader = scratch / "ld.so";
    fs::copy_file(system_loader, loader);
    const auto program = scratch / "MarivoltBrondal";
    fs::copy_file(MB_REPORT_PROGRAM, program);
    const auto report = scratch / "report";
    test::write_file(report.string() + ".go", "");

    const auto run = test::run_process({loader.string(), program.string(), report.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(test::read_file(report), program.string() + "\n" + std::to_string(fs::file_size(program)));
}

// The name stays the file's after it was removed from it; a file whose mount
// was taken out of the file tree has no name in it any more, whatever the
// system still shows for it.
TEST(ExecutablePath, OfAFileRemovedIsItsNameOfAFileNoFolderHoldsNothing) {
    const fs::path system_loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(system_loader)) GTEST_SKIP() << "no " << system_loader;
    test::ScratchFolder scratch;
    const auto loader = scratch / "ld.so";
    fs::copy_file(system_loader, loader);
    const auto bytes = std::to_string(fs::file_size(MB_REPORT_PROGRAM));
    for (const bool through_loader : {false, true}) {
        SCOPED_TRACE(through_loader ? "through the loader" : "started by the system");
        const auto start_of = [&](const fs::path& program) {
            std::vector<std::string> start{program.string()};
            if (through_loader) start.insert(start.begin(), loader.string());
            return start;
        };
        const auto folder = scratch / ("removed" + std::to_string(through_loader));
        const auto program = folder / "MarivoltBrondal";
        fs::create_directories(folder);
        fs::copy_file(MB_REPORT_PROGRAM, program);
        EXPECT_EQ(report_after(start_of(program), program,
                               [&] {
                                   fs::remove(program);
                                   return std::string();
                               }),
                  program.string() + "\n" + bytes);

        if (::geteuid() != 0) continue;
        const auto mount_point = scratch / ("mount" + std::to_string(through_loader));
        fs::create_directories(mount_point);
        if (test::run_process({"/bin/mount", "-t", "tmpfs", "tmpfs", mount_point.string()}).exit_code != 0) continue;
        const auto on_mount = mount_point / "MarivoltBrondal";
        // Off the mount, which goes while the program runs.
        const auto reports = scratch / ("reports" + std::to_string(through_loader));
        fs::create_directories(reports);
        fs::copy_file(MB_REPORT_PROGRAM, on_mount);
        EXPECT_EQ(report_after(start_of(on_mount), on_mount,
                               [&] {
                                   const auto unmounted =
                                       test::run_process({"/bin/umount", "-l", mount_point.string()});
                                   return unmounted.exit_code == 0 ? std::string() : unmounted.err;
                               },
                               reports),
                  "(none)\n" + bytes);
        test::run_process({"/bin/umount", mount_point.string()});
    }
}

}  // namespace
}  // namespace mb::platform
