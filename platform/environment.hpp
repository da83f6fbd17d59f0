#pragma once
// The process environment, where a library reads it behind the launcher's back.

#include <functional>

namespace mb::platform {

// Runs `action` with the variable `name` out of the process environment and
// then puts it back as it was, so that programs started later still get it.
// Only while no other thread reads the environment.
void without_variable(const char* name, const std::function<void()>& action);

}  // namespace mb::platform
