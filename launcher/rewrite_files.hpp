#pragma once
// Puts the entries that verification found differing right, from the patch
// cache: the repair job and the program-file phase of the update share it.

#include <filesystem>
#include <span>

#include "brondal-patch/error.hpp"
#include "brondal-patch/events.hpp"
#include "feed/expected_file.hpp"

namespace mb {

// Every member an entry with a digest needs must be in the patch cache. Sends
// Progress(i, n) before the i-th entry and Progress(n, n) after the last. An
// entry without a digest is removed when present, and its emptied folders go.
Result<void> rewrite_differing_files(const std::filesystem::path& install_folder,
                                     std::span<const ExpectedFile> differing, const EventSink& sink);

}  // namespace mb
