/*
 * Loads the release feed. It fetches feed.json and feed.json.sig from the release source and
 * checks the Ed25519 signature over the raw document with the release key before parsing it. A
 * parsed feed must have the format feed_format, and every file name it gives must pass
 * is_safe_release_name; the first failing name, in check order, is reported. Each step returns on
 * its first failure, so no later step runs on a document that was not verified or did not parse.
 */
#include "feed/feed_loader.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "feed/ed25519.hpp"
#include "feed/source_fetch.hpp"

namespace mb {

namespace {

constexpr std::string_view feed_name = "feed.json";
constexpr std::string_view signature_name = "feed.json.sig";

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '/';
}

// Every name the feed gives, in the order they are checked: all manifests,
// the base index, then the packs, then the program and launcher files.
std::vector<std::string_view> names_in_check_order(const Feed& feed) {
    std::vector<std::string_view> names;
    for (const PatchRef& patch : feed.patches) names.push_back(patch.manifest);
    if (feed.base) names.push_back(feed.base->index);
    auto add_pack = [&](const PackRef& pack) {
        names.push_back(pack.path);
        names.push_back(pack.table);
    };
    for (const PatchRef& patch : feed.patches) add_pack(patch.pack);
    if (feed.base) add_pack(feed.base->pack);
    if (feed.program) add_pack(feed.program->pack);
    if (feed.launcher) add_pack(feed.launcher->pack);
    // The program and launcher file paths come last, after every pack and table name.
    for (const auto* build : {&feed.program, &feed.launcher})
        if (*build)
            for (const BaseFile& file : (*build)->files) names.push_back(file.path);
    return names;
}

}  // namespace

bool is_safe_release_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // Any byte outside the set, including any non-ASCII byte or a backslash, fails here before the
    // name is split into parts.
    if (!std::all_of(name.begin(), name.end(), is_name_byte)) return false;
    std::size_t start = 0;
    while (true) {
        const auto end = name.find('/', start);
        const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Catches "a//b", a trailing '/', and "." or ".." parts; "packs/../x", for example, fails
        // at its "..".
        if (part.empty() || part == "." || part == "..") return false;
        // The last part, after the final '/' or the whole name when there is none, has passed.
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::optional<std::string_view> first_unsafe_name(const Feed& feed) {
    for (const std::string_view name : names_in_check_order(feed))
        if (!is_safe_release_name(name)) return name;
    return std::nullopt;
}

Result<Feed> load_feed(const JobContext& context) {
    auto document = source_fetch(context.release_source, feed_name, std::nullopt, {});
    if (!document) return fail(std::move(document.error()));
    auto signature = source_fetch(context.release_source, signature_name, std::nullopt, {});
    if (!signature) return fail(std::move(signature.error()));

    // Nothing of the document is read before the signature holds.
    const auto signed_by_release = ed25519_verify(*document, *signature, context.release_key);
    // A crypto library that cannot check is this machine's fault, not the release's.
    if (!signed_by_release)
        return fail_message(fmt::format("{}: the signature cannot be checked: {}", feed_name, signed_by_release.error()));
    // False means the signature was not made by the release key, or is not 64 bytes long.
    if (!*signed_by_release) return fail_message(fmt::format("{}: not signed with the release key", feed_name));

    auto feed = parse_feed(as_text(*document));
    if (!feed) return fail(PatchError::wrapped(feed_name, feed.error().text()));
    // Any format other than feed_format is refused, whether it is higher or lower.
    if (feed->format != feed_format)
        return fail_message(fmt::format("{} is format {}, this launcher reads {}", feed_name, feed->format, feed_format));
    // Names are checked only after the signature and the format have passed.
    if (const auto unsafe = first_unsafe_name(*feed))
        return fail_message(fmt::format("{} names an unsafe path {}", feed_name, *unsafe));
    return std::move(*feed);
}

}  // namespace mb
