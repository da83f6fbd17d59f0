#pragma once
// Comparing an install folder with what it must hold. Reads only; the result
// lists every entry the folder does not satisfy.

#include <chrono>
#include <filesystem>
#include <vector>

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "feed/expected_file.hpp"

namespace mb {

struct VerifyProgress {
    // When the last Progress went out; the caller's, so that pacing carries
    // over from one call to the next.
    std::chrono::steady_clock::time_point& last_report;
    const EventSink& sink;
};

// Copies of the entries the install does not satisfy, in map order: a file
// that is missing or has another digest (listed with its digest, to be
// written), or that is present although it must be absent (listed without, to
// be removed). Progress counts files, at most one event every 50 ms plus a
// final {n, n}. The first path that cannot be resolved or file that cannot be
// read ends the run with its error.
Result<std::vector<ExpectedFile>> verify_install(const std::filesystem::path& install_folder,
                                                 const ExpectedFileMap& expected, VerifyProgress progress);

// verify_install with pacing that starts now.
Result<std::vector<ExpectedFile>> check_files(const std::filesystem::path& install_folder,
                                              const ExpectedFileMap& expected, const EventSink& sink);

// The same through a resolver the job keeps, so that what it learns about the
// install's folders serves the job's later steps too.
Result<std::vector<ExpectedFile>> verify_install(InstallPathResolver& resolver, const ExpectedFileMap& expected,
                                                 VerifyProgress progress);
Result<std::vector<ExpectedFile>> check_files(InstallPathResolver& resolver, const ExpectedFileMap& expected,
                                              const EventSink& sink);

}  // namespace mb
