#include "feed/url_display.hpp"

namespace mb {

std::string url_for_display(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto authority_start = scheme_end + 3;
    const auto authority_end = url.find_first_of("/?#", authority_start);
    const auto authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : authority_end - authority_start);
    // The host follows the last '@'; a password may hold an unescaped '@' or ':'.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);

    std::string shown(url.substr(0, authority_start + colon + 1));
    shown += "***";
    shown += url.substr(authority_start + at);
    return shown;
}

}  // namespace mb
