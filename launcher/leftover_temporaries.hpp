#pragma once
// The clean-up of the temporaries that runs cut off while writing left.

#include "brondal-patch/path_resolver.hpp"
#include "feed/expected_file.hpp"

namespace mb {

// Removes the temporaries a run cut off while writing may have left (see
// ReleaseFolder), folder by folder as runs write: in each folder that holds
// files of `expected`, judged by the release's entries of that folder alone,
// and in the install folder, where the version file is written too; then the
// folders that leaves empty. A folder is taken with every spelling of it in
// `expected` that reaches it on the drive: in other letters on a drive that
// ignores case, or through a folder link. An entry of the release is never
// removed, nor a name shaped like a temporary of another folder's file. A
// write consumes only the temporary of a file it rewrites, so one beside a
// file that is already right, or must be absent, would stay for good; and
// one left in a folder that must now become a file, or at a name where the
// release now holds a folder, would stand in the way of the rewrite: so this
// runs before it. Failures are ignored here: a leftover that cannot go fails
// the write it stands in the way of, with that write's own error. `resolver`
// is the job's view of the install folder.
void remove_leftover_temporaries(InstallPathResolver& resolver, const ExpectedFileMap& expected);

}  // namespace mb
