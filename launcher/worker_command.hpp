#pragma once

#include <cstdint>

namespace mb {

// One byte from the window to the worker; any other value ends the worker.
enum class WorkerCommand : std::uint8_t { Check = 0, Update = 1, Repair = 2 };

}  // namespace mb
