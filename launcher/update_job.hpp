#pragma once
// Brings the install to the newest content version by applying the patch
// chain, then renews the program files. A fresh install, or a patch that does
// not apply, is handed to the repair job.

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"

namespace mb {

struct JobContext;

Result<void> update_job(const JobContext& context, const EventSink& sink);

// "<update error>; the repair after it: <repair error>", both as displayed.
PatchError repair_after_update_error(const PatchError& update_error, PatchError repair_error);

}  // namespace mb
