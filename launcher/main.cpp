// Process entry: hands the command line to launcher_main and returns its code.

#include <mimalloc-new-delete.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/entry.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const mb::WindowRunner run_window = [](const mb::CommandLineOptions&) -> std::uint8_t {
        fmt::print(stderr, "the window is not built yet\n");
        return 1;
    };
    return mb::launcher_main(args, run_window);
}
