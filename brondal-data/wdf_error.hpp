#pragma once
// The game archive reader's own errors. Callers wrap them in PatchError with
// the archive's name or the manifest path they concern.

#include <cstdint>
#include <string>
#include <variant>

namespace mb {

namespace wdf_error {
struct InvalidPath {
    std::string path;
    friend bool operator==(const InvalidPath&, const InvalidPath&) = default;
};
struct Truncated {
    std::string what;
    std::uint64_t at = 0;
    std::uint64_t need = 0;
    std::uint64_t have = 0;
    friend bool operator==(const Truncated&, const Truncated&) = default;
};
struct Invalid {
    std::string what;
    std::string detail;
    friend bool operator==(const Invalid&, const Invalid&) = default;
};
}  // namespace wdf_error

using WdfError = std::variant<wdf_error::InvalidPath, wdf_error::Truncated, wdf_error::Invalid>;

std::string display_wdf_error(const WdfError& error);

}  // namespace mb
