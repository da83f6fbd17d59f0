#pragma once
// The patches that bring an install from one content version to the feed's latest.

#include <vector>

#include "brondal-patch/error.hpp"
#include "feed/content_version.hpp"
#include "feed/records.hpp"

namespace mb {

// In application order; the pointers borrow from `feed` and live no longer
// than it. Fails with "the {} feed has no patch from {} (it is at {})" naming
// the version reached, or with "the feed's patches loop".
Result<std::vector<const PatchRef*>> patch_chain(const Feed& feed, ContentVersion from);

}  // namespace mb
