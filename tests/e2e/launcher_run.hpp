#pragma once
// Running the built launcher on a release made for the purpose, the way a
// user runs it from a terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/release_builder.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/signing.hpp"

namespace mb::e2e {

// The demo signer: the key a default build trusts.
test::TestSigner release_signer();

// Whether the launcher under test trusts `signer` (a build with a key of its
// own does not, and its end-to-end runs are skipped).
bool launcher_trusts(const test::TestSigner& signer);

// Runs `executable` with `arguments`, with no proxy taken from the environment.
test::ProcessResult run_launcher(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// The same for a start through another program (the dynamic loader, a
// caller): `argv` is the whole command, run in `working_folder` (empty: the
// test's own).
test::ProcessResult run_launcher_command(const std::vector<std::string>& argv,
                                         const std::filesystem::path& working_folder = {});

std::vector<std::string> lines_of(std::string_view text);

// The processes running a program from `folder`, one whose file was renamed
// or replaced since included: "<pid> <program>".
std::vector<std::string> processes_running_from(const std::filesystem::path& folder);

// Runs of the built launcher on releases signed by the demo signer, each in a
// scratch folder of its own with an empty install folder and a release folder
// beside it. Skipped for a build with a key of its own; a fixture that sets up
// more calls this SetUp first and stops when IsSkipped().
class LauncherRunTest : public testing::Test {
protected:
    void SetUp() override {
        if (!launcher_trusts(signer)) GTEST_SKIP() << "the launcher was built with a release key of its own";
        std::filesystem::create_directories(install);
    }

    test::TestSigner signer = release_signer();
    test::ScratchFolder scratch;
    std::filesystem::path release = scratch / "release";
    std::filesystem::path install = scratch / "install";
};

// A base of 1000 with both game archives, two patches (a new, a changed, a
// removed file, and a member of data.wdf replaced by a loose file), program
// files, and a launcher entry that is not newer than the running launcher.
test::ReleaseSpec sample_release();

// The sample release whose launcher entry is `executable` at `version`.
test::ReleaseSpec release_with_launcher(std::string version, std::string executable);

// The same release before its patches: the base, the program and the launcher.
test::ReleaseSpec sample_base_only();

// What the install holds after the sample release is installed: path and
// content of every file, or nullopt for a file that must be absent.
std::map<std::string, std::optional<std::string>> sample_install();

// The status line the launcher prints.
std::string status_line_for(std::uint32_t installed, std::uint32_t latest, std::uint64_t patches,
                            std::uint64_t bytes, bool fresh);

// The bytes a fresh install of `feed` downloads: base, patch and program packs.
std::uint64_t fresh_download_bytes(const Feed& feed);

// Checks the lines between the two status lines of --update or --repair:
// stage lines in `stages` order, progress lines of each stage at most ten,
// never 0%, rising, the last at 100%. Extra lines (a repair count) must be
// listed in `other_lines`.
void expect_job_lines(const std::vector<std::string>& lines, const std::vector<std::string>& stages,
                      const std::vector<std::string>& other_lines = {});

// Every file of `expected` in `install` as it should be, and the work folders gone.
void expect_install_holds(const std::filesystem::path& install,
                          const std::map<std::string, std::optional<std::string>>& expected);

}  // namespace mb::e2e
