// vantelo-cli join: files with equal stream parameters one after the other,
// packets unchanged.
#include "Command.h"
#include "operations/FileNames.h"
#include "OperationCommand.h"
#include "RunOperation.h"

#include "operations/TJoinOperation.h"

#include <cstdio>

namespace vantelo::cli {

namespace {

const char* kUsage = "Usage: vantelo-cli join INPUT INPUT... [-y] -o OUTPUT\n"
                     "       The inputs must have the same streams with the same parameters.\n";

// Bare arguments are collected in the order given, and options may stand between them. A repeated
// -o replaces the earlier name.
int RunJoin(const std::vector<std::string>& args)
{
    TJoinOperation join;
    bool overwrite = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-y") {
            overwrite = true;
        } else if (a == "-o") {
            // Only -o takes a value, so this is the one place that looks ahead; the ++i below
            // keeps the name from being read as another source.
            if (i + 1 >= args.size())
                return Fail("join", std::string("missing value after -o\n") + kUsage);
            join.Output = FileNameFromBytes(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("join", "unknown option " + a + "\n" + kUsage);
        } else {
            join.Sources << FileNameFromBytes(a);
        }
    }
    // Only the output name is checked here. Whatever join.Request() throws about the sources is
    // turned into the command's message by RunOperationCommand.
    if (join.Output.isEmpty())
        return Fail("join", std::string("-o OUTPUT is needed\n") + kUsage);
    return RunOperationCommand("join", overwrite, [&] { return join.Request(); });
}

CommandRegistrar registrar({"join", "join files one after the other without re-encoding (see join --help)", RunJoin});

}  // namespace
}  // namespace vantelo::cli
