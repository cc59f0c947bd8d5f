// vantelo-cli slideshow: the window's slide-show build from the terminal.
#include "Command.h"
#include "operations/FileNames.h"
#include "RunOperation.h"

#include "convert/TAVConverter.h"
#include "operations/TSlideShowOperation.h"
#include "runtime/Dispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelo::cli {

namespace {

const char* kUsage = "Usage: vantelo-cli slideshow PHOTO... --seconds N [--size WxH] [--rate R] [-y] -o OUT\n"
                     "       each photo shows N seconds (default frame 400x400 at 5 frames a second)\n";

// The cli:: prefix is required: an unqualified call would find this one-argument Fail first and
// never reach the shared two-argument one.
int Fail(const std::string& text) { return cli::Fail("slideshow", text); }

int RunSlideshow(const std::vector<std::string>& args)
{
    TSlideShowOperation op;
    op.Seconds = 0;
    bool overwrite = false;
    bool secondsGiven = false;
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
        // Only these options consume the argument after them. Anything else is a flag, an unknown
        // option or a photo name.
        const bool takesValue = a == "--seconds" || a == "--size" || a == "--rate" || a == "-o";
        if (!takesValue) {
            // A lone "-" passes as a photo name. There is no "--" separator, so a photo called
            // -a.jpg has to be given as ./-a.jpg.
            if (a.size() > 1 && a[0] == '-')
                return Fail("unknown option " + a + "\n" + kUsage);
            op.Photos << FileNameFromBytes(a);
            continue;
        }
        if (i + 1 >= args.size())
            return Fail("missing value after " + a + "\n" + kUsage);
        // The value is taken as it stands, even with a leading dash: "-o -y" names the output "-y"
        // and leaves overwriting off.
        const std::string v = args[++i];
        const QString qv = FileNameFromBytes(v);
        if (a == "--seconds") {
            char* end = nullptr;
            const double s = std::strtod(v.c_str(), &end);
            // An unmoved end pointer means no number was found, and a character left at it means
            // trailing text, as in "3s". The finite test stops "nan" and "inf", which strtod
            // accepts. The upper bound is one day.
            if (end == v.c_str() || *end || !std::isfinite(s) || s <= 0 || s > 24 * 3600)
                return Fail("invalid number of seconds: " + v);
            op.Seconds = s;
            secondsGiven = true;
        } else if (a == "--size") {
            if (!ParseFrameSize(qv, op.Width, op.Height))
                return Fail("invalid size (even WxH expected): " + v);
        } else if (a == "--rate") {
            if (!ParseFrameRate(qv, op.RateNum, op.RateDen))
                return Fail("invalid rate: " + v);
        } else {
            op.Output = qv;
        }
    }
    if (op.Photos.isEmpty() || op.Output.isEmpty() || !secondsGiven)
        return Fail(std::string("photos, --seconds and -o are needed\n") + kUsage);
    // Unreadable photos only cause a warning here. Whether enough is left to build a video is
    // decided by Request(), whose exception becomes the command's error.
    for (const QString& bad : op.Unreadable())
        std::fprintf(stderr, "vantelo-cli slideshow: skipping '%s': not a readable file\n", FileNameBytes(bad).c_str());

    TRunRequest request;
    try {
        request = op.Request();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // This check ignores -y, because overwriting an input would destroy a source photo.
    for (const QString& in : request.Inputs)
        if (TOperationRun::SameFile(in, op.Output))
            return Fail("output file '" + FileNameBytes(op.Output) + "' is also an input");
    if (!overwrite && FileNameExists(op.Output) && TOperationRun::WritesThroughWorkFile(op.Output))
        return Fail("output file '" + FileNameBytes(op.Output) + "' already exists (use -y to overwrite)");

    // The converter keeps working with this raw pointer, so the dispatcher is declared first and
    // thereby destroyed last.
    auto dispatcher = std::make_shared<QueueDispatcher>();
    TAVConverter converter(dispatcher.get());
    converter.LogLevel = llError;  // only what becomes the error text
    TOperationRun run(converter, TempFolder());
    return RunOperation(run, std::move(request), *dispatcher, {"slideshow", false});
}

CommandRegistrar registrar({"slideshow", "build a video from photos, each shown N seconds (see slideshow --help)",
                            RunSlideshow});

}  // namespace
}  // namespace vantelo::cli
