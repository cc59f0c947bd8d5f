// vantelo-cli: the headless front end of the engine.
#include "Command.h"
#include "Version.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vantelo::cli {
// The list is created on the first call, so code that adds to it during static initialization
// works whatever order the source files are initialized in.
std::vector<Command>& Commands()
{
    static std::vector<Command> commands;
    return commands;
}
}  // namespace vantelo::cli

namespace {
int usage(std::FILE* out)
{
    // Plain auto makes a copy, so sorting for display leaves the shared list in its own order.
    auto commands = vantelo::cli::Commands();
    std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::fprintf(out, "Usage: vantelo-cli <command> [options]\n\nCommands:\n");
    std::fprintf(out, "  %-10s %s\n", "help", "show this text");
    std::fprintf(out, "  %-10s %s\n", "--version", "show the versions of the program and its libraries");
    for (const auto& c : commands)
        std::fprintf(out, "  %-10s %s\n", c.name.c_str(), c.summary.c_str());
    // Help that was asked for goes to stdout and exits with 0; the same text after a mistake goes
    // to stderr and exits with 1.
    return out == stdout ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(stderr);
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h")
        return usage(stdout);
    if (name == "--version")
        return vantelo::cli::PrintVersion();
    // The built-in names are tested before this loop, so a listed command named "help" would not
    // be reached.
    for (const auto& c : vantelo::cli::Commands()) {
        if (c.name == name)
            return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "vantelo-cli: unknown command '%s'\n", name.c_str());
    return usage(stderr);
}
