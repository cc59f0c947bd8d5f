// vantelo-cli convert: the converter from the command line, with options
// named after the ffmpeg tool's where they mean the same.
#include "Command.h"

#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "runtime/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantelo::cli {

namespace {

const char* kUsage =
    "Usage: vantelo-cli convert [-f FORMAT] -i INPUT [[-f FORMAT] -i INPUT]... [--map FILE:STREAMS]...\n"
    "       [--vf FILTERS] [--af FILTERS] [--filter-complex GRAPH]... [--vcodec NAME|copy] [--acodec NAME|copy]\n"
    "       [--vn] [--an] [--size WxH] [--rate N/D] [--vb BITS] [--ab BITS] [--ar HZ] [--ac N]\n"
    "       [--ss SECONDS] [--t SECONDS] [--format NAME] [--opt KEY=VALUE]... [--in-opt KEY=VALUE]...\n"
    "       [--threads N] [--vsync 0|1|2|255] [--progress-events] [--loglevel error|warning|info|verbose|debug] [-y] -o OUTPUT [-o OUTPUT]...\n";

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted = true; }

const char* kProfileUsage =
    "       --profile DESCRIPTION applies one of the program's output profiles where it stands\n"
    "       (later options override it): \"IPhone MPEG4 Video\", \"IPhone H264 Video\",\n"
    "       \"AAC Audio\", \"MP3 Audio\".\n";

// "1000k", "1.5M", "128000" -> bits.
bool ParseBits(const std::string& text, int64_t& out)
{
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
    if (v > 2147483647.0)
        return false;
    out = static_cast<int64_t>(v);
    return true;
}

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
    micro = static_cast<int64_t>(v * 1e6 + 0.5);
    return true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "vantelo-cli convert: %s\n", text.c_str());
    return 1;
}

int RunConvert(const std::vector<std::string>& args)
{
    auto dispatcher = std::make_shared<QueueDispatcher>();
    TAVConverter converter(dispatcher.get());
    TAVConvertOptions& o = converter.ConvertOptions;
    bool overwrite = false;
    std::string pendingFormat;
    bool any = false;
    bool showLog = false;
    bool progressEvents = false;  // draw from OnProgress: one synchronous call per loop step

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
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
        if (!value(v))
            return Fail("missing value after " + a + "\n" + kUsage);
        if (a == "-f") {
            pendingFormat = v;
        } else if (a == "-i") {
            converter.InputFiles.Add(v);
            while (o.InputFormats.Count() < converter.InputFiles.Count() - 1)
                o.InputFormats.Add("");
            o.InputFormats.Add(pendingFormat);
            pendingFormat.clear();
        } else if (a == "-o") {
            converter.OutputFiles.Add(v);
        } else if (a == "--profile") {
            TAVProfileList profiles;
            FillMainProfiles(profiles);
            TAVProfile* profile = profiles.FindByDescription(v);
            if (!profile)
                return Fail("unknown profile '" + v + "'\n" + kProfileUsage);
            profile->ApplyProfile(converter);
        } else if (a == "--map") {
            o.StreamMaps.Add(v);
        } else if (a == "--vf") {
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
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
                return Fail("invalid size: " + v);
            o.VideoOptions.FrameWidth = w;
            o.VideoOptions.FrameHeight = h;
        } else if (a == "--rate") {
            int n = 0, d = 1;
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
            if (v.find('=') == std::string::npos || v.front() == '=')
                return Fail("expected KEY=VALUE after " + a);
            (a == "--opt" ? o.OutputOptions : o.InputOptions).Add(v);
        } else {
            return Fail("unknown option " + a + "\n" + kUsage);
        }
        any = true;
    }
    if (!any || converter.InputFiles.Empty() || converter.OutputFiles.Empty())
        return Fail(std::string("at least one input (-i) and one output (-o) are needed\n") + kUsage);

    for (const auto& out : converter.OutputFiles.Lines()) {
        for (const auto& in : converter.InputFiles.Lines())
            if (SameFile(in, out))
                return Fail("output file '" + out + "' is also an input");
        std::error_code ec;
        if (!overwrite && std::filesystem::exists(out, ec))
            return Fail("output file '" + out + "' already exists (use -y to overwrite)");
    }

    // The bar is drawn from this thread's wait loop rather than from OnProgress:
    // a synchronous call after every packet would cost the worker two thread
    // switches per step for a display that changes a few times a second.
    const bool tty = isatty(STDERR_FILENO);
    int shown = -1;
    auto showProgress = [&] {
        const int p = converter.Progress();
        if (p == shown)
            return;
        shown = p;
        const int clamped = p < 0 ? 0 : (p > 100 ? 100 : p);
        if (tty) {
            char bar[41];
            const int filled = clamped * 40 / 100;
            for (int k = 0; k < 40; ++k)
                bar[k] = k < filled ? '#' : '.';
            bar[40] = 0;
            std::fprintf(stderr, "\r[%s] %3d%%  %.1fs", bar, clamped, converter.ConvertedDuration());
        } else {
            std::fprintf(stderr, "progress %d%%\n", clamped);
        }
    };
    std::string error;
    converter.OnError = [&](TAVConverter*, const std::string& msg, const std::string& last, bool& handled) {
        error = msg;
        if (!last.empty() && msg.find(last) == std::string::npos)
            error += "\n" + last;
        handled = true;
    };
    bool stopped = false;
    converter.OnStopped = [&](TAVConverter*) { stopped = true; };

    if (showLog)
        converter.OnLog = [](TAVConverter*, int, const std::string& line) { std::fputs(line.c_str(), stderr); };
    else
        converter.LogLevel = llError;  // only what becomes the error text

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (progressEvents)
        converter.OnProgress = [&](TAVConverter*) { showProgress(); };
    converter.Convert();
    bool stopAsked = false;
    auto nextShow = std::chrono::steady_clock::now();
    dispatcher->waitUntil([&] {
        if (!progressEvents && converter.State() != csNone && std::chrono::steady_clock::now() >= nextShow) {
            showProgress();
            nextShow = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        if (interrupted && !stopAsked) {
            stopAsked = true;
            converter.Stop();
        }
        return converter.State() == csNone;
    }, std::chrono::hours(24 * 365));
    if (tty && shown >= 0)
        std::fputc('\n', stderr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    if (!converter.RunFailed() && !stopped && shown >= 0 && shown < 100 && !tty)
        std::fprintf(stderr, "progress 100%%\n");
    if (converter.RunFailed())
        return Fail(error.empty() ? converter.RunErrorMessage() : error);
    if (stopped)
        return Fail("stopped");
    return 0;
}

CommandRegistrar registrar({"convert", "convert media files (ffmpeg-style options; see convert --help)", RunConvert});

}  // namespace
}  // namespace vantelo::cli
