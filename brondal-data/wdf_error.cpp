/*
 * Renders a WdfError as one line of text, using one format per alternative, via std::visit over a
 * set of lambdas.
 */
#include "brondal-data/wdf_error.hpp"

#include <fmt/format.h>

namespace mb {

namespace {
// Merges the lambdas' call operators into a single visitor.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
}  // namespace

std::string display_wdf_error(const WdfError& error) {
    return std::visit(
        Overloaded{
            [](const wdf_error::InvalidPath& e) { return fmt::format("invalid virtual path: {}", e.path); },
            [](const wdf_error::Truncated& e) {
                return fmt::format("truncated {} at {}: need {} bytes, have {}", e.what, e.at, e.need, e.have);
            },
            [](const wdf_error::Invalid& e) { return fmt::format("invalid {}: {}", e.what, e.detail); },
        },
        error);
}

}  // namespace mb
