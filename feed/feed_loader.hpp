#pragma once
// The one way to a Feed: fetched with its signature, proved by the release
// key, read, and held to the format and the safe-name rule.

#include <string_view>

#include "error/patch_error.hpp"
#include "feed/records.hpp"
#include "feed/transfer.hpp"

namespace mb {

inline constexpr std::uint32_t feed_format = 3;

Result<Feed> load_feed(const JobContext& context);

// Non-empty; only ASCII letters, digits, '-', '.', '_' and '/'; not starting
// with '/'; no empty, "." or ".." part between the '/'.
bool is_safe_release_name(std::string_view name);

// The first name of the feed that breaks the rule, in the order they are checked.
std::optional<std::string_view> first_unsafe_name(const Feed& feed);

}  // namespace mb
