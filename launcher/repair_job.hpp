#pragma once
// Makes the install hold exactly the newest release: the base index overlaid
// with every manifest of the feed, plus the program files.

#include <cstdint>
#include <filesystem>

#include "error/patch_error.hpp"
#include "brondal-patch/events.hpp"

namespace mb {

struct JobContext;
struct BaseRef;
struct BaseIndex;

// The base index the feed names, checked against its digest.
Result<BaseIndex> read_base_index(const JobContext& context, const BaseRef& base);

// The number of entries found differing, each then rewritten or removed.
Result<std::uint64_t> repair_job(const JobContext& context, const EventSink& sink);

// Removes "patch-cache", then "patch-backup", each with all it holds. Every
// failure is ignored, a missing folder included.
void remove_work_folders(const std::filesystem::path& install_folder);

}  // namespace mb
