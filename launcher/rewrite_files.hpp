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

// Removes the temporaries (see TemporaryNames) that a run cut off while
// writing left in the folders of `expected`'s files and in the install
// folder, and the folders that leaves empty. A name `expected` holds is never
// removed, in whatever folder and by whatever spelling a drive may take for
// it. A write consumes only the temporary of a file it rewrites, so one
// beside a file that is already right, or must be absent, would stay for
// good. Failures are ignored: a leftover costs space, nothing else.
// `resolver` is the job's view of the install folder, as
// rewrite_differing_files left it; its temporaries, when set, hold `expected`.
void remove_leftover_temporaries(InstallPathResolver& resolver, const ExpectedFileMap& expected);

}  // namespace mb
