// vantelo-cli merge: the audio of one file with the video of another.
#include "Command.h"
#include "operations/FileNames.h"
#include "OperationCommand.h"
#include "RunOperation.h"

#include "operations/TMergeOperation.h"

#include <cstdio>

namespace vantelo::cli {

namespace {

const char* kUsage = "Usage: vantelo-cli merge --audio AUDIO --video VIDEO [-y] -o OUTPUT\n"
                     "       The first audio stream of AUDIO and the first video stream of VIDEO, encoded\n"
                     "       as OUTPUT's container proposes.\n";

// Both inputs are named by option, so their order on the command line does not matter and a bare
// file name is refused.
int RunMerge(const std::vector<std::string>& args)
{
    TMergeOperation merge;
    bool overwrite = false;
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
        // Comes before the look at the next argument, so an unknown word is reported as such even
        // when it stands last.
        if (a != "--audio" && a != "--video" && a != "-o")
            return Fail("merge", "unknown argument " + a + "\n" + kUsage);
        if (i + 1 >= args.size())
            return Fail("merge", "missing value after " + a + "\n" + kUsage);
        // After the check above, a can only be one of three names, so the last branch of the
        // choice below is -o. A repeated option replaces the earlier name.
        const QString v = FileNameFromBytes(args[++i]);
        (a == "--audio" ? merge.Audio : a == "--video" ? merge.Video : merge.Output) = v;
    }
    // Tests the names themselves and not whether the options were seen, so an empty name counts as
    // missing too.
    if (merge.Audio.isEmpty() || merge.Video.isEmpty() || merge.Output.isEmpty())
        return Fail("merge", std::string("--audio, --video and -o are needed\n") + kUsage);
    return RunOperationCommand("merge", overwrite, [&] { return merge.Request(); });
}

CommandRegistrar registrar({"merge", "merge the audio of one file with the video of another (see merge --help)",
                            RunMerge});

}  // namespace
}  // namespace vantelo::cli
