// Runs vantelo-cli with the given arguments, standard output and errors together.
#pragma once

#include <string>

#include "common/RunCommand.h"

inline vantelo::test::CommandResult RunCli(const std::string& args)
{
    return vantelo::test::RunCommand(std::string(VANTELO_CLI) + " " + args + " 2>&1");
}
