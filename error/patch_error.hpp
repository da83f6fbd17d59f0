#pragma once
// The one error type of the release readers, the install engine and the jobs.
// Failures travel up unchanged as values until something shows their text.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace mb {

// What the operating system (or a library standing in for it) reported.
// An errno-style number is shown as "<message> (os error <n>)"; a kind with a
// message of its own (os_code == 0) shows just that message.
struct IoCause {
    int os_code = 0;
    std::string message;

    static IoCause from_errno(int code) { return IoCause{code, {}}; }
    static IoCause last_os_error();  // from the current errno
    static IoCause custom(std::string text) { return IoCause{0, std::move(text)}; }
    // An errno-style code as such; any other kind by its own message.
    static IoCause from_error_code(const std::error_code& code);
};

class PatchError {
public:
    struct Io {
        std::filesystem::path path;
        IoCause source;
    };
    struct Wrapped {
        std::string text;
    };
    struct Message {
        std::string text;
    };
    using Variant = std::variant<Io, Wrapped, Message>;

    PatchError(Io io) : value_(std::move(io)) {}
    PatchError(Wrapped w) : value_(std::move(w)) {}
    PatchError(Message m) : value_(std::move(m)) {}

    // "{subject}: {cause}".
    static PatchError wrapped(std::string_view subject, std::string_view cause);
    static PatchError message(std::string text) { return PatchError(Message{std::move(text)}); }

    const Variant& value() const { return value_; }

private:
    Variant value_;
};

template <class T>
using Result = std::expected<T, PatchError>;

// Shorthand for `return fail(...)` inside functions returning Result<T>.
inline std::unexpected<PatchError> fail(PatchError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<PatchError> fail_message(std::string text) {
    return std::unexpected(PatchError::message(std::move(text)));
}

PatchError io_error_at(const std::filesystem::path& path, IoCause source);
// What a std::filesystem call or the platform layer reported, at `path`.
PatchError io_error_at(const std::filesystem::path& path, const std::error_code& code);
// The errno of the call that just failed, at `path`.
PatchError last_io_error_at(const std::filesystem::path& path);

std::string display_patch_error(const PatchError& error);
std::string display_io_cause(const IoCause& cause);

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path as the texts show it.
inline std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace mb
