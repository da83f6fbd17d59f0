#pragma once
// Turning the feed option into a release source.

#include <expected>
#include <string>
#include <string_view>

#include "feed/transfer.hpp"

namespace mb {

// "https://" with any host, "http://" only for this machine, anything else a
// folder path. The error is the line to print before ending with exit code 2.
std::expected<ReleaseSource, std::string> open_release_source(std::string_view feed);

// `rest` is the URL after "scheme://". True for localhost, 127.x.x.x and ::1;
// no name is looked up.
bool is_local_host(std::string_view rest);

// The feed URL with a final "/" when it lacks one.
std::string base_url(std::string_view feed);

}  // namespace mb
