#pragma once
// Puts the entries that verification found differing right, from the patch
// cache: the repair job and the program-file phase of the update share it.

#include <filesystem>
#include <span>

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "feed/expected_file.hpp"

namespace mb {

// Every member an entry with a digest needs must be in the patch cache. Sends
// Progress(i, n) before the i-th entry and Progress(n, n) after the last. An
// entry without a digest is removed when present, and its emptied folders go.
// Removals come first, then writes, and "q7.wdf" last; the i of the events
// counts in that order.
// Every folder and file is made, written or removed through `resolver`, the
// job's view of the install folder. Small files are written on a few threads
// unless its access is plain; records that reach one file (by one path or
// two) are written one after the other all the same.
Result<void> rewrite_differing_files(InstallPathResolver& resolver, std::span<const ExpectedFile> differing,
                                     const EventSink& sink);

}  // namespace mb
