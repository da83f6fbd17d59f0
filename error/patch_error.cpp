/*
 * Builds PatchError values from OS and library failures and turns them into display text. An
 * IoCause holds either an errno-style number, shown with the system's text, or a message of its
 * own with os_code 0. io_error_at pairs a cause with a path, and display_patch_error shows an Io
 * value as "path: cause" and the other two kinds as their stored text. Paths go through utf8_lossy
 * so that any byte string shows as valid UTF-8.
 */
#include "error/patch_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mb {

IoCause IoCause::last_os_error() { return from_errno(errno); }

// Only the system and generic categories carry errno numbers. A code of any other category keeps
// its own message with os_code 0, so its value never reaches strerror_r.
IoCause IoCause::from_error_code(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return from_errno(code.value());
    return custom(code.message());
}

PatchError PatchError::wrapped(std::string_view subject, std::string_view cause) {
    return PatchError(Wrapped{fmt::format("{}: {}", subject, cause)});
}

PatchError io_error_at(const std::filesystem::path& path, IoCause source) {
    return PatchError(PatchError::Io{path, std::move(source)});
}

PatchError io_error_at(const std::filesystem::path& path, const std::error_code& code) {
    return io_error_at(path, IoCause::from_error_code(code));
}

PatchError last_io_error_at(const std::filesystem::path& path) {
    return io_error_at(path, IoCause::last_os_error());
}

std::string display_io_cause(const IoCause& cause) {
    // Zero marks a custom cause, shown as it is. An errno-style cause shows its text and number;
    // code 2, for example, ends in "(os error 2)".
    if (cause.os_code == 0) return cause.message;
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(cause.os_code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, cause.os_code);
}

std::string display_patch_error(const PatchError& error) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, PatchError::Io>) {
                return fmt::format("{}: {}", display_path(v.path), display_io_cause(v.source));
            } else {
                // Wrapped text was already joined as "subject: cause" when it was made, so Wrapped
                // and Message need nothing more here.
                return v.text;
            }
        },
        error.value());
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // U+FFFD encoded as UTF-8.
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out += s[i++];
            continue;
        }
        // Length and the allowed range of the second byte (excludes overlongs and surrogates).
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF met on their own, leave
        // len at 0.
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
        else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
        else if (b0 == 0xED) { len = 3; hi = 0x9F; }
        else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
        else if (b0 == 0xF0) { len = 4; lo = 0x90; }
        else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
        else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // Replace the maximal valid prefix of a broken sequence by one U+FFFD.
        std::size_t j = 1;
        // Stops at the first byte outside its allowed range or at the end of the input; j ends as
        // the number of bytes that fit.
        for (; j < len && i + j < s.size(); ++j) {
            const auto b = static_cast<unsigned char>(s[i + j]);
            const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        // For E2 82 41, E2 sets len 3 and 82 passes, but 41 fails at j 2. One U+FFFD replaces E2
        // 82, and i moves on to 41, which the next pass copies.
        if (j == len) out.append(s.substr(i, len));
        else out += replacement;
        i += j;
    }
    return out;
}

}  // namespace mb
