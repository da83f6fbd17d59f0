/*
 * Writes lines whose failures are ignored, and turns system error codes into I/O-cause text.
 */
#include "launcher/output_lines.hpp"

#include "error/patch_error.hpp"

namespace mb {

void write_output_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    // Clearing the error flag keeps one failed write from leaving the stream flagged for later
    // lines.
    std::clearerr(stream);
}

std::string describe_system_error(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return display_io_cause(IoCause::from_errno(error.value()));
    return error.message();
}

}  // namespace mb
