/*
 * Runs an action with one environment variable unset. A guard's destructor sets the earlier value
 * back even when the action throws, and a variable that was not set stays unset.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace mb::platform {

void without_variable(const char* name, const std::function<void()>& action) {
    struct PutBack {
        const char* name;
        std::optional<std::string> value;
        ~PutBack() {
            if (value) ::setenv(name, value->c_str(), 1);
        }
    } put_back{name, std::nullopt};
    if (const char* set = std::getenv(name)) put_back.value = set;
    if (put_back.value) ::unsetenv(name);
    action();
}

}  // namespace mb::platform
