// Runs the program's windows so that a failure while they are built or run
// ends the program with its reason in front of the user (and on stderr)
// instead of in std::terminate.
#pragma once

#include <functional>

namespace vantelo {

// Returns what `body` returns, or 3 when it threw.
int RunGuarded(const std::function<int()>& body);

}  // namespace vantelo
