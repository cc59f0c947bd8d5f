// vantelo-cli cut: the section FROM..TO of a file, in a profile, copied, or
// copied with re-encoded ends.
#include "Command.h"
#include "operations/FileNames.h"
#include "OperationCommand.h"
#include "RunOperation.h"

#include "convert/MainProfiles.h"
#include "convert/TAVProfileList.h"
#include "operations/TCutOperation.h"

#include <cstdio>

namespace vantelo::cli {

namespace {

const char* kUsage =
    "Usage: vantelo-cli cut INPUT --from SECONDS --to SECONDS (--profile DESCRIPTION | --copy | --smart) [-y] -o OUTPUT\n"
    "       Keeps FROM..TO (decimal seconds) of INPUT in both streams. --profile re-encodes in one of the\n"
    "       program's output profiles (its extension replaces OUTPUT's) and starts exactly at FROM;\n"
    "       --copy keeps the packets and starts at the key frame at or before FROM;\n"
    "       --smart starts exactly at FROM, copying the whole groups of pictures inside the section and\n"
    "       re-encoding only its ends (OUTPUT takes INPUT's extension); a file where that cannot match is\n"
    "       re-encoded with its own codecs at high quality instead, which is said.\n";

int Fail(const std::string& text) { return cli::Fail("cut", text); }

// Collects the arguments into a TCutOperation, then checks that nothing is missing and that
// exactly one way of cutting was chosen. The request itself is built later, in the callback handed
// to RunOperationCommand.
int RunCut(const std::vector<std::string>& args)
{
    // Declared before cut and alive until the command ends, since cut.Profile is a pointer
    // obtained from this list.
    TAVProfileList profiles;
    FillMainProfiles(profiles);
    TCutOperation cut;
    // The times need flags of their own because 0 is a valid time: "--from 0" must not look like a
    // missing option.
    bool haveFrom = false, haveTo = false, copy = false, smart = false, overwrite = false;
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
        if (a == "--smart") {
            smart = true;
            continue;
        }
        // A single "-" is too short to count as an option and is taken as the input name. The
        // options in this branch all need a value, so a missing value is reported before an
        // unknown name.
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
                cut.Output = FileNameFromBytes(v);
            } else {
                return Fail("unknown option " + a + "\n" + kUsage);
            }
            continue;
        }
        // The first bare argument is the input; a second one is an error and does not replace it.
        if (!cut.Source.isEmpty())
            return Fail("only one input file can be cut\n" + std::string(kUsage));
        cut.Source = FileNameFromBytes(a);
    }
    if (cut.Source.isEmpty() || cut.Output.isEmpty() || !haveFrom || !haveTo)
        return Fail(std::string("an input, --from, --to and -o are needed\n") + kUsage);
    // Counts the chosen ways: none gives 0, --copy with --smart gives 2, and both are refused. An
    // empty profile name counts as not given.
    if (int(copy) + int(smart) + int(!profileName.empty()) != 1)
        return Fail(std::string("give one of --profile, --copy and --smart\n") + kUsage);
    if (smart) {
        cut.Mode = TCutMode::Smart;
    } else if (copy) {
        cut.Mode = TCutMode::Copy;
    } else {
        // Mode keeps the value TCutOperation starts with; only --smart and --copy set it.
        cut.Profile = profiles.FindByDescription(profileName);
        if (!cut.Profile)
            return Fail("unknown profile '" + profileName + "'");
    }
    // The callback may capture by reference because RunOperationCommand calls it before returning.
    // An exception from cut.Request() ends the command with its text as the message.
    return RunOperationCommand("cut", overwrite, [&] {
        QString notice;
        TRunRequest r = cut.Request(&notice);
        // The request may carry another extension than the one typed, so the user is told the real
        // file name before the run starts.
        if (r.Outputs.first() != cut.Output)
            std::fprintf(stderr, smart ? "vantelo-cli cut: writing %s (the input's extension)\n"
                                       : "vantelo-cli cut: writing %s (the profile's extension)\n",
                         FileNameBytes(r.Outputs.first()).c_str());
        // Stays empty unless Request() has something to tell the user about how the cut will be
        // made.
        if (!notice.isEmpty())
            std::fprintf(stderr, "vantelo-cli cut: %s\n", FileNameBytes(notice).c_str());
        return r;
    });
}

CommandRegistrar registrar({"cut", "keep a section of a file (see cut --help)", RunCut});

}  // namespace
}  // namespace vantelo::cli
