// Process entry: hands the command line to launcher_main and ends the process
// with its code, whatever the threads it leaves behind are doing.

#ifdef MB_USE_MIMALLOC
#include <mimalloc-new-delete.h>
#endif

#include <string>
#include <vector>

#include "feed/transfer.hpp"
#include "launcher/entry.hpp"
#include "launcher/output_lines.hpp"
#include "platform/process.hpp"
#ifdef MB_HAVE_WINDOW
#include "launcher/window/run_window.hpp"
#endif

int main(int argc, char** argv) {
    mb::start_process(argc, argv);
    const std::vector<std::string> args(argv, argv + argc);
#ifdef MB_HAVE_WINDOW
    const mb::WindowRunner run_window = [](const mb::CommandLineOptions& options, mb::JobContext context) {
        return mb::run_window(options, std::move(context));
    };
#else
    const mb::WindowRunner run_window = [](const mb::CommandLineOptions&, mb::JobContext) -> std::uint8_t {
        mb::write_output_line(stderr, "the window is not built yet");
        return 1;
    };
#endif
    mb::platform::end_process(mb::launcher_main(args, run_window));
}
