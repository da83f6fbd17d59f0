// Started by the executable-path test from a copy of itself: announces that it
// runs, waits until told that another file has taken its name, then writes
// the executable path it sees and how many bytes its running program file
// holds.
// usage: report_executable_path <report file>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace {

bool write_text(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    // As the launcher does first thing.
    mb::platform::note_running_program(argc, argv);
    if (argc != 2) return 2;
    const std::string report = argv[1];
    if (!write_text(report + ".ready", "")) return 1;
    // The bound only keeps a broken run from hanging.
    bool told = false;
    for (int i = 0; i < 6000 && !told; ++i) {
        told = std::filesystem::exists(report + ".go");
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!told) return 1;
    const auto path = mb::platform::executable_path();
    std::ifstream self(mb::platform::running_program_file().value_or(""), std::ios::binary);
    const auto bytes = std::distance(std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>());
    return write_text(report, (path ? path->string() : "(none)") + "\n" + std::to_string(bytes)) ? 0 : 1;
}
