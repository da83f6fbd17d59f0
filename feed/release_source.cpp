#include "feed/release_source.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "feed/ascii_case.hpp"
#include "feed/url_display.hpp"

namespace mb {

namespace {

// Four decimal numbers 0-255 without leading zeros (which some parsers read
// as octal), the first of them 127.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const auto dot = host.find('.');
        const auto part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool is_loopback_ipv6(std::string_view host) {
    if (host.size() >= INET6_ADDRSTRLEN) return false;
    const std::string text(host);
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
}

}  // namespace

bool is_local_host(std::string_view rest) {
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    const auto host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);

    std::string_view host;
    if (host_part.starts_with('[')) {
        const auto inner = host_part.substr(1);
        host = inner.substr(0, inner.find(']'));
        return is_loopback_ipv6(host);
    }
    host = host_part.substr(0, host_part.find(':'));
    return equals_ignoring_ascii_case(host, "localhost") || is_loopback_ipv4(host);
}

std::string base_url(std::string_view feed) {
    std::string url(feed);
    if (!url.ends_with('/')) url += '/';
    return url;
}

std::expected<ReleaseSource, std::string> open_release_source(std::string_view feed) {
    constexpr std::string_view plain = "http://";
    constexpr std::string_view secure = "https://";
    const bool is_plain = feed.starts_with(plain);
    if (is_plain && !is_local_host(feed.substr(plain.size())))
        return std::unexpected(
            fmt::format("{}: a feed over plain http must be on this machine; use https", url_for_display(feed)));
    if (is_plain || feed.starts_with(secure))
        return ReleaseSource{location::Https{base_url(feed), build_http_agent()}};
    return ReleaseSource{location::Folder{std::filesystem::path(feed)}};
}

}  // namespace mb
