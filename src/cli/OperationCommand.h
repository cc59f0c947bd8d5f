// What the cut, join and merge commands share: turning the operation's
// refusal into the command's message, the existing-output check, and the run
// on a converter of its own with the temporary folder of the system.
#pragma once

#include "operations/TOperationRun.h"

#include <functional>
#include <string>

namespace vantelo::cli {

// Builds the request with `build` (a refusal it throws ends the command with
// status 1), refuses to replace an existing output without `overwrite`, and
// runs it like convert does.
int RunOperationCommand(const std::string& command, bool overwrite,
                        const std::function<TRunRequest()>& build);

// Decimal seconds ("12", "7.3"), not negative.
bool ParseDecimalSeconds(const std::string& text, double& seconds);

}  // namespace vantelo::cli
