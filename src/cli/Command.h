// vantelo-cli commands. Each command lives in its own file and registers itself
// with a static CommandRegistrar; main() looks the name up.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantelo::cli {

struct Command {
    std::string name;
    std::string summary;  // one line for the usage text
    // Receives the arguments after the command name; returns the exit status.
    std::function<int(const std::vector<std::string>& args)> run;
};

std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(Command command) { Commands().push_back(std::move(command)); }
};

}  // namespace vantelo::cli
