// vantelo-cli cut: the section FROM..TO of a file, in a profile, copied, or
// (not built) copied with re-encoded ends.
#include "Command.h"
#include "OperationCommand.h"
#include "RunOperation.h"

#include "convert/MainProfiles.h"
#include "convert/TAVProfileList.h"
#include "operations/TCutOperation.h"

#include <cstdio>

namespace vantelo::cli {

namespace {

const char* kUsage =
    "Usage: vantelo-cli cut INPUT --from SECONDS --to SECONDS (--profile DESCRIPTION | --copy) [-y] -o OUTPUT\n"
    "       Keeps FROM..TO (decimal seconds) of INPUT in both streams. --profile re-encodes in one of the\n"
    "       program's output profiles (its extension replaces OUTPUT's) and starts exactly at FROM;\n"
    "       --copy keeps the packets and starts at the key frame at or before FROM.\n";

// Shadows the shared two-argument function with the command name filled in. The cli:: qualifier is
// needed: without it, name lookup would stop at this overload, which takes only one argument.
int Fail(const std::string& text) { return cli::Fail("cut", text); }

int RunCut(const std::vector<std::string>& args)
{
    // Declared ahead of `cut`, so the list is destroyed after the operation that is given a
    // profile looked up in it.
    TAVProfileList profiles;
    FillMainProfiles(profiles);
    TCutOperation cut;
    bool haveFrom = false, haveTo = false, copy = false, overwrite = false;
    std::string profileName;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "-y") {
            overwrite = true;
            continue;
        }
        if (a == "--copy") {
            copy = true;
            continue;
        }
        if (a == "--smart")
            return Fail("--smart (copy with re-encoded ends) is not available; use --copy or --profile");
        // Whatever else starts with a dash takes the next argument as its value before its name is
        // checked, so an unknown option at the very end is reported as a missing value. A lone "-"
        // has length 1 and falls through to the input name.
        if (a.size() > 1 && a[0] == '-') {
            if (i + 1 >= args.size())
                return Fail("missing value after " + a + "\n" + kUsage);
            const std::string v = args[++i];
            if (a == "--from") {
                if (!ParseDecimalSeconds(v, cut.Begin))
                    return Fail("invalid time '" + v + "' after --from");
                haveFrom = true;
            } else if (a == "--to") {
                if (!ParseDecimalSeconds(v, cut.End))
                    return Fail("invalid time '" + v + "' after --to");
                haveTo = true;
            } else if (a == "--profile") {
                profileName = v;
            } else if (a == "-o") {
                cut.Output = QString::fromStdString(v);
            } else {
                return Fail("unknown option " + a + "\n" + kUsage);
            }
            continue;
        }
        if (!cut.Source.isEmpty())
            return Fail("only one input file can be cut\n" + std::string(kUsage));
        cut.Source = QString::fromStdString(a);
    }
    // The two times need flags of their own because 0 is a valid value for them; for the names,
    // empty already means not given.
    if (cut.Source.isEmpty() || cut.Output.isEmpty() || !haveFrom || !haveTo)
        return Fail(std::string("an input, --from, --to and -o are needed\n") + kUsage);
    // True when both or neither are given. With --copy alone the test is true == false and passes;
    // with --copy and --profile X it is true == true and is refused. An empty profile name counts
    // as none.
    if (copy == !profileName.empty())
        return Fail(std::string("give either --profile or --copy\n") + kUsage);
    if (copy) {
        cut.Mode = TCutMode::Copy;
    } else {
        cut.Profile = profiles.FindByDescription(profileName);
        if (!cut.Profile)
            return Fail("unknown profile '" + profileName + "'");
    }
    // The request is built inside the callback so that an exception from it becomes the command's
    // error message. The name written can differ from the one typed, so the user is told on
    // stderr, and the existing-output check works on the request's own names.
    return RunOperationCommand("cut", overwrite, [&] {
        QString notice;
        TRunRequest r = cut.Request(&notice);
        if (r.Outputs.first() != cut.Output)
            std::fprintf(stderr, "vantelo-cli cut: writing %s (the profile's extension)\n",
                         r.Outputs.first().toLocal8Bit().constData());
        if (!notice.isEmpty())
            std::fprintf(stderr, "vantelo-cli cut: %s\n", notice.toLocal8Bit().constData());
        return r;
    });
}

CommandRegistrar registrar({"cut", "keep a section of a file (see cut --help)", RunCut});

}  // namespace
}  // namespace vantelo::cli
