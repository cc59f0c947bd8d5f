// Runs a shell command for tests that drive the program's executables.
#pragma once

#include <string>

namespace vantelo::test {

struct CommandResult {
    int status = -1;     // exit status; -1 when it could not run or was killed
    std::string output;  // standard output (add 2>&1 to the command for errors)
};

CommandResult RunCommand(const std::string& command);

}  // namespace vantelo::test
