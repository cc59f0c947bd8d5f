// vantelo-cli convert: the converter from the command line, with options
// named after the ffmpeg tool's where they mean the same.
#include "Command.h"
#include "operations/FileNames.h"
#include "OverlayOptions.h"
#include "RunOperation.h"

#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "operations/TSaveOperation.h"
#include "runtime/Dispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantelo::cli {

namespace {

const char* kUsage =
    "Usage: vantelo-cli convert [-f FORMAT] -i INPUT [[-f FORMAT] -i INPUT]... [--map FILE:STREAMS]...\n"
    "       [--vf FILTERS] [--af FILTERS] [--filter-complex GRAPH]... [--vcodec NAME|copy] [--acodec NAME|copy]\n"
    "       [--vn] [--an] [--size WxH] [--rate N/D] [--vb BITS] [--ab BITS] [--ar HZ] [--ac N]\n"
    "       [--ss SECONDS] [--t SECONDS] [--format NAME] [--opt KEY=VALUE]... [--in-opt KEY=VALUE]...\n"
    "       [--threads N] [--vsync 0|1|2|255] [--progress-events] [--loglevel error|warning|info|verbose|debug] [-y] -o OUTPUT [-o OUTPUT]...\n";

const char* kProfileUsage =
    "       --profile DESCRIPTION applies one of the program's output profiles where it stands\n"
    "       (later options override it): \"IPhone MPEG4 Video\", \"IPhone H264 Video\",\n"
    "       \"AAC Audio\", \"MP3 Audio\".\n";

// "1000k", "1.5M", "128000" -> bits.
bool ParseBits(const std::string& text, int64_t& out)
{
    // strtod leaves end at the first character it cannot use, which splits number and suffix:
    // "1.5M" gives 1.5 and "M", so 1500000. If end has not moved there was no number at all.
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || v < 0)
        return false;
    std::string suffix = end;
    if (suffix == "k" || suffix == "K")
        v *= 1000;
    else if (suffix == "M" || suffix == "m")
        v *= 1000000;
    else if (!suffix.empty())
        return false;
    // The caller stores the result as int32_t, and this is the largest value that fits. "2200M" is
    // refused here instead of overflowing in the cast.
    if (v > 2147483647.0)
        return false;
    out = static_cast<int64_t>(v);
    return true;
}

// Takes a whole decimal number from 0 to 1000000000. Text left over after the digits is an error,
// so "48k" is refused here although ParseBits would take it; out is written only on success.
bool ParseInt(const std::string& text, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end || v < 0 || v > 1000000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseSeconds(const std::string& text, int64_t& micro)
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || v < 0 || v > 1e9)
        return false;
    // Adding a half before the cast rounds to the nearest microsecond, so a product that falls
    // just under a whole number does not lose one. "7.3" gives 7300000.
    micro = static_cast<int64_t>(v * 1e6 + 0.5);
    return true;
}

int Fail(const std::string& text) { return cli::Fail("convert", text); }

// Options go straight into the converter while the arguments are read, so their order counts.
// After that the overlay is added to the video filters, the request is made in one of two ways,
// its output names are checked and the run starts. The result is the exit status.
int RunConvert(const std::vector<std::string>& args, const OverlayOptions& overlay)
{
    // The converter is given a plain pointer to the dispatcher. Declared first, the dispatcher is
    // destroyed after it.
    auto dispatcher = std::make_shared<QueueDispatcher>();
    TAVConverter converter(dispatcher.get());
    TAVProfileList profiles;
    FillMainProfiles(profiles);
    TAVConvertOptions& o = converter.ConvertOptions;
    bool overwrite = false;
    std::string pendingFormat;
    bool any = false;
    bool showLog = false;
    bool progressEvents = false;  // draw from OnProgress: one synchronous call per loop step
    // `--profile P -i IN -o OUT`, with at most --vf/--af beside: the program's Save.
    TAVProfile* profile = nullptr;
    bool saveShaped = true;
    std::vector<std::string> outputs;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like and moves i past it, so it is not read
        // again as an option. "--t -5" therefore reaches ParseSeconds, which refuses the minus.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        // Options without a value are dealt with first and leave the loop step early; what gets
        // past this chain must have a value behind it.
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kOverlayUsage, stdout);
            std::fputs(kProfileUsage, stdout);
            return 0;
        } else if (a == "-y") {
            overwrite = true;
            continue;
        } else if (a == "--vn") {
            o.VideoOptions.VideoDisable = true;
            continue;
        } else if (a == "--an") {
            o.AudioOptions.AudioDisable = true;
            continue;
        } else if (a == "--progress-events") {
            progressEvents = true;
            continue;
        }
        // TSaveOperation below is handed only the two file names, the profile and the two filter
        // texts. An option such as --size has no field there, so it sends the command down the
        // general path.
        if (a != "-i" && a != "-o" && a != "--profile" && a != "--vf" && a != "--af" && a != "--loglevel")
            saveShaped = false;
        if (!value(v))
            return Fail("missing value after " + a + "\n" + kUsage);
        if (a == "-f") {
            pendingFormat = v;
        } else if (a == "-i") {
            converter.InputFiles.Add(v);
            // Entry k of InputFormats belongs to input file k, so an input without -f still gets
            // an empty entry. "-i a -f rawvideo -i b" ends with the files a, b and the formats "",
            // rawvideo.
            while (o.InputFormats.Count() < converter.InputFiles.Count() - 1)
                o.InputFormats.Add("");
            o.InputFormats.Add(pendingFormat);
            // A format holds for the next input only; left in place it would also be applied to
            // the one after.
            pendingFormat.clear();
        } else if (a == "-o") {
            outputs.push_back(v);
        } else if (a == "--profile") {
            profile = profiles.FindByDescription(v);
            if (!profile)
                return Fail("unknown profile '" + v + "'\n" + kProfileUsage);
            // Applied at once and not after the loop, so that options further right replace what
            // the profile set.
            profile->ApplyProfile(converter);
        } else if (a == "--map") {
            o.StreamMaps.Add(v);
        } else if (a == "--vf") {
            // A second --vf replaces the first, while --map, --filter-complex, --opt and --in-opt
            // add to their lists.
            o.FilterOptions.VideoFilters = v;
        } else if (a == "--af") {
            o.FilterOptions.AudioFilters = v;
        } else if (a == "--filter-complex") {
            o.FilterOptions.ComplexFilters.Add(v);
        } else if (a == "--vcodec") {
            o.VideoOptions.VideoCodecName = v;
        } else if (a == "--acodec") {
            o.AudioOptions.AudioCodecName = v;
        } else if (a == "--size") {
            int w = 0, h = 0;
            // Both numbers must be read: "1280x" yields one and is refused, as are zero and
            // negative sizes.
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
                return Fail("invalid size: " + v);
            o.VideoOptions.FrameWidth = w;
            o.VideoOptions.FrameHeight = h;
        } else if (a == "--rate") {
            int n = 0, d = 1;
            // One number is enough, because d starts at 1: "25" means 25/1, while "30000/1001"
            // fills both.
            const int got = std::sscanf(v.c_str(), "%d/%d", &n, &d);
            if (got < 1 || n <= 0 || d <= 0)
                return Fail("invalid rate: " + v);
            o.VideoOptions.FrameRate = TRational(n, d);
        } else if (a == "--vb" || a == "--ab") {
            int64_t bits = 0;
            if (!ParseBits(v, bits))
                return Fail("invalid bit rate: " + v);
            (a == "--vb" ? o.VideoOptions.Bitrate : o.AudioOptions.Bitrate) = static_cast<int32_t>(bits);
        } else if (a == "--ar" || a == "--ac" || a == "--threads") {
            int n = 0;
            if (!ParseInt(v, n))
                return Fail("invalid number: " + v);
            if (a == "--ar")
                o.AudioOptions.AudioSampleRate = n;
            else if (a == "--ac")
                o.AudioOptions.AudioChannels = n;
            else
                o.ThreadCount = n;
        } else if (a == "--ss" || a == "--t") {
            int64_t micro = 0;
            if (!ParseSeconds(v, micro))
                return Fail("invalid time: " + v);
            (a == "--ss" ? o.StartTime : o.RecordingTime) = micro;
        } else if (a == "--vsync") {
            int n = 0;
            if (!ParseInt(v, n) || (n != 0 && n != 1 && n != 2 && n != 255))
                return Fail("invalid video sync method: " + v);
            o.VideoOptions.SetVideoSyncMethod(n);
        } else if (a == "--loglevel") {
            // The position in this list is cast to TAVLogLevel, so the names must stay in the
            // order of that enum. "info" gives 4.
            const char* names[] = {"panic", "fatal", "error", "warning", "info", "verbose", "debug"};
            int level = -1;
            for (int k = 0; k < 7; ++k)
                if (v == names[k])
                    level = k;
            if (level < 0)
                return Fail("invalid log level: " + v);
            converter.LogLevel = static_cast<TAVLogLevel>(level);
            showLog = true;
        } else if (a == "--format") {
            o.OutputFormat = v;
        } else if (a == "--opt" || a == "--in-opt") {
            // The key must not be empty but the value may be, so "b=" passes. The find comes first
            // because front() must not be called on an empty string, which has no '=' and stops
            // there.
            if (v.find('=') == std::string::npos || v.front() == '=')
                return Fail("expected KEY=VALUE after " + a);
            (a == "--opt" ? o.OutputOptions : o.InputOptions).Add(v);
        } else {
            // A bare file name ends up here too, since inputs are named with -i only.
            return Fail("unknown option " + a + "\n" + kUsage);
        }
        any = true;
    }
    if (!any || converter.InputFiles.Empty() || outputs.empty())
        return Fail(std::string("at least one input (-i) and one output (-o) are needed\n") + kUsage);

    // A logo or title is part of the video chain, so a save stays a save.
    std::unique_ptr<QTemporaryDir> logoFolder;
    // Waits until all arguments are read, because the logo or title goes behind the final video
    // filter text. logoFolder is declared outside this block so that the copied logo still exists
    // while the conversion runs.
    if (overlay.Any()) {
        try {
            o.FilterOptions.VideoFilters = BuildOverlayFilters(o.FilterOptions.VideoFilters, overlay, logoFolder);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }

    TRunRequest request;
    // One input, one output and a profile, with no option that needs the general path, are run as
    // the program's own save. In that case the request decides the output name, which may differ
    // from the one typed.
    if (saveShaped && profile && converter.InputFiles.Count() == 1 && outputs.size() == 1) {
        TSaveOperation save;
        save.Source = FileNameFromBytes(converter.InputFiles[0]);
        save.Output = FileNameFromBytes(outputs[0]);
        save.Profile = profile;
        save.VideoFilters = QString::fromStdString(o.FilterOptions.VideoFilters);
        save.AudioFilters = QString::fromStdString(o.FilterOptions.AudioFilters);
        request = save.Request();
        if (request.Outputs.first() != save.Output)
            std::fprintf(stderr, "vantelo-cli convert: writing %s (the profile's extension)\n",
                         FileNameBytes(request.Outputs.first()).c_str());
    } else {
        for (const auto& in : converter.InputFiles.Lines())
            request.Inputs << FileNameFromBytes(in);
        for (const auto& out : outputs)
            request.Outputs << FileNameFromBytes(out);
        // The input files are in the converter already, so only the outputs are set here. They
        // come from the list the run passes in, not from request.Outputs, and the list is cleared
        // first so that no earlier name is written as well.
        request.Configure = [](TAVConverter& c, const QStringList& work, TOperationRun&) {
            c.OutputFiles.Clear();
            for (const QString& w : work)
                c.OutputFiles.Add(FileNameBytes(w));
        };
    }

    // Goes through the request's names and not the typed ones: a changed extension can turn an
    // output into the input's own name or into that of an existing file.
    for (const QString& out : request.Outputs) {
        for (const QString& in : request.Inputs)
            if (TOperationRun::SameFile(in, out))
                return Fail("output file '" + FileNameBytes(out) + "' is also an input");
        // -y lifts this refusal but not the one above, so an input is not replaced even with -y.
        if (!overwrite && FileNameExists(out) && TOperationRun::WritesThroughWorkFile(out))
            return Fail("output file '" + FileNameBytes(out) + "' already exists (use -y to overwrite)");
    }

    // Any --loglevel, "error" included, turns on the printing of log lines, which go to stderr as
    // they come with nothing added.
    if (showLog)
        converter.OnLog = [](TAVConverter*, int, const std::string& line) { std::fputs(line.c_str(), stderr); };
    else
        converter.LogLevel = llError;  // only what becomes the error text

    TOperationRun run(converter, TempFolder());
    return RunOperation(run, std::move(request), *dispatcher, {"convert", progressEvents});
}

// Takes the logo and title options out first, because RunConvert would refuse them as unknown. The
// work is done on a copy, as the caller's arguments are const.
int RunConvertWithOverlays(const std::vector<std::string>& args)
{
    std::vector<std::string> rest = args;
    OverlayOptions overlay;
    const std::string error = ExtractOverlayOptions(rest, overlay);
    if (!error.empty())
        return Fail(error + "\n" + kUsage + kOverlayUsage);
    return RunConvert(rest, overlay);
}

// Constructed before main() looks up the name. The unnamed namespace lets each command file call
// its object registrar without a clash at link time.
CommandRegistrar registrar({"convert", "convert media files (ffmpeg-style options; see convert --help)",
                            RunConvertWithOverlays});

}  // namespace
}  // namespace vantelo::cli
