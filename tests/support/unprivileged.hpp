#pragma once
// Runs a piece of a test where file permissions hold: in a child process that
// gives up root's rights (as user and group "nobody") when the tests run as
// root, as is usual in containers and CI.

#include <functional>
#include <string>

namespace mb::test {

// The text `body` returns, carried back from the child. Files the child must
// reach need permissions for others (the scratch folder is made 0755 by
// open_to_others()).
std::string run_unprivileged(const std::function<std::string()>& body);

}  // namespace mb::test
