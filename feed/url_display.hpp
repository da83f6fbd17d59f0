#pragma once
// URLs as they may be shown in messages.

#include <string>
#include <string_view>

namespace mb {

// `url` with the password of its user part replaced by "***"
// ("https://user:***@host/"), so that a feed given with credentials never
// shows them in an error text. Everything else is kept as written; requests
// go on using the real URL.
std::string url_for_display(std::string_view url);

}  // namespace mb
