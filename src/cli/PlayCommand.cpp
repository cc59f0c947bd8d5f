// vantelo-cli play: plays a file with the player engine, without a window:
// pictures go to a null view, sound to the shared SDL mixer (SDL's dummy or
// disk driver when the machine has no sound device).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "OverlayOptions.h"
#include "player/IAVView.h"
#include "player/TAVAudioOutput.h"
#include "player/TAVPlayer.h"
#include "runtime/AVError.h"
#include "runtime/AVUtils.h"
#include "runtime/Dispatcher.h"

namespace vantelo::cli {
namespace {

std::atomic<bool> g_interrupted{false};

class NullView final : public IAVView {
public:
    void DrawFrame(const AVFrame*) override {}
    void SetFrameSize(int, int) override {}
    void ClearFrame(uint32_t) override {}
    // Draws nothing: any picture format will do, so none is converted for it.
    bool DrawsYuv() const override { return true; }
};

struct PlayOptions {
    std::string file;
    double start = -1;
    std::string vf, af;
    bool loop = false;
    bool stats = false;
    TAVClock clock = clAudio;
};

int Usage()
{
    std::fprintf(stderr, "Usage: vantelo-cli play FILE [--ss SECONDS] [--vf FILTERS] [--af FILTERS] [--loop] [--stats]"
                         " [--clock audio|video|external]\n");
    std::fputs(kOverlayUsage, stderr);
    return 2;
}

bool ParseArgs(const std::vector<std::string>& args, PlayOptions& o)
{
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--ss") {
            if (!value(v))
                return false;
            char* end = nullptr;
            o.start = std::strtod(v.c_str(), &end);
            if (!end || *end || !std::isfinite(o.start) || o.start < 0)
                return false;
        } else if (a == "--vf") {
            if (!value(o.vf))
                return false;
        } else if (a == "--af") {
            if (!value(o.af))
                return false;
        } else if (a == "--clock") {
            if (!value(v))
                return false;
            if (v == "audio")
                o.clock = clAudio;
            else if (v == "video")
                o.clock = clVideo;
            else if (v == "external")
                o.clock = clExternal;
            else
                return false;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return false;
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return false;
        }
    }
    return !o.file.empty();
}

double Seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int RunPlay(const std::vector<std::string>& argsIn)
{
    std::vector<std::string> args = argsIn;
    OverlayOptions overlay;
    const std::string overlayError = ExtractOverlayOptions(args, overlay);
    if (!overlayError.empty()) {
        std::fprintf(stderr, "vantelo-cli play: %s\n", overlayError.c_str());
        return Usage();
    }
    PlayOptions o;
    if (!ParseArgs(args, o))
        return Usage();
    // The logo's copy lives as long as the player plays.
    std::unique_ptr<QTemporaryDir> logoFolder;
    if (overlay.Any()) {
        try {
            o.vf = BuildOverlayFilters(o.vf, overlay, logoFolder);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vantelo-cli play: %s\n", e.what());
            return 1;
        }
    }

    QueueDispatcher dispatcher;
    TAVPlayer player(&dispatcher);
    NullView view;
    auto output = std::make_shared<TAVAudioOutput>();
    player.RegisterView(&view);
    player.SetAudioOutput(output);
    player.SetPresentPictures(true);
    player.SetClockType(o.clock);
    player.SetVideoFilters(o.vf);
    player.SetAudioFilters(o.af);
    player.SetLoop(o.loop);
    // The play range starts exactly there (the player's exact seek).
    if (o.start >= 0)
        player.SetStartTime(static_cast<int64_t>(o.start * 1000000.0));

    // Sound handed to the device, and the picture/sound offset at each picture
    // as bench/playback/README.md defines it: the picture's shown stamp
    // against the stamp at which the callback hands over the sample of the
    // same media time plus the device buffer SDL obtained. Independent of the
    // player's own latency model.
    std::atomic<int64_t> audio_bytes{0};
    player.OnAudioBuffer = [&](TAVPlayer*, const uint8_t*, int size) { audio_bytes += size; };
    struct Piece {
        double media, play, seconds;
    };
    std::mutex pieces_lock;
    std::deque<Piece> pieces;  // pieces_lock
    output->OnSoundPlayed = [&](const uint8_t*, int bytes, double media, double handed_at) {
        const double bytes_per_second = 4.0 * std::max(1, TAVAudioOutput::MixerRate());
        const double seconds = bytes / bytes_per_second;
        const double play_time = handed_at + TAVAudioOutput::DeviceBufferBytes() / bytes_per_second;
        std::lock_guard g(pieces_lock);
        if (!pieces.empty() && media < pieces.back().media)
            pieces.clear();  // looped or sought back: earlier pieces no longer apply
        pieces.push_back({media, play_time, seconds});
        while (pieces.size() > 2 && pieces.back().play - pieces.front().play > 5.0)
            pieces.pop_front();
    };
    double offset_max = 0, offset_sum = 0;
    int64_t offsets = 0;
    std::vector<double> all_offsets;  // ms, signed
    std::vector<double> over_at;      // shown stamps of the pictures beyond 20 ms (the first 20)
    double first_picture = NAN;
    player.OnPictureShown = [&](TAVPlayer* p, double pts, double shown_at) {
        if (std::isnan(first_picture))
            first_picture = pts;
        if (!p->HasAudio() || std::isnan(pts))
            return;
        std::lock_guard g(pieces_lock);
        // The piece holding the sample of time pts (or the sound reaching
        // it within 50 ms); pictures without sound around them do not count.
        const Piece* at = nullptr;
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            if (it->media <= pts) {
                at = &*it;
                break;
            }
        }
        if (!at || pts - at->media > at->seconds + 0.05)
            return;
        const double offset = (shown_at - (at->play + (pts - at->media))) * 1000.0;
        offset_max = std::max(offset_max, std::fabs(offset));
        offset_sum += offset;
        offsets++;
        all_offsets.push_back(offset);
        if (std::fabs(offset) > 20.0 && over_at.size() < 20)
            over_at.push_back(shown_at);
    };

    const double wall_start = Seconds();
    try {
        player.OpenMovie(o.file, false, true);
    } catch (const EAVError& e) {
        std::fprintf(stderr, "vantelo-cli: %s\n", e.what());
        return 1;
    }
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    std::signal(SIGTERM, [](int) { g_interrupted = true; });

    auto queue_done = [](TFrameQueue* q) { return q->pktq()->AbortRequest() || q->nb_remaining() == 0; };
    while (!g_interrupted) {
        dispatcher.drain();
        if (!o.loop && player.VideoFinished() && player.AudioFinished() && queue_done(player.PictureQueue()) &&
            (!player.HasAudio() || (queue_done(player.SampleQueue()) && output->AudioWriteBufSize() == 0)))
            break;
        dispatcher.waitUntil([] { return g_interrupted.load(); }, std::chrono::milliseconds(5));
    }
    const int64_t decoded = player.PicturesDecoded();
    const int64_t shown = player.PicturesShown();
    const int64_t dropped = player.PicturesDroppedEarly() + player.PicturesDroppedLate();
    const std::string error = player.LastErrorMessage();
    player.CloseMovie();
    player.UnRegisterView(&view);
    const double wall = Seconds() - wall_start;
    const int rate = TAVAudioOutput::MixerRate();
    const double audio_seconds = rate > 0 ? audio_bytes.load() / (4.0 * rate) : 0.0;
    if (o.stats) {
        // The spread: the median and 99th percentile of the offsets' sizes,
        // the most negative and most positive, the pictures beyond 20 ms.
        std::vector<double> sizes;
        double lowest = 0, highest = 0;
        int64_t over = 0;
        for (double v : all_offsets) {
            sizes.push_back(std::fabs(v));
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
            over += std::fabs(v) > 20.0;
        }
        std::sort(sizes.begin(), sizes.end());
        auto pct = [&](double p) { return sizes.empty() ? 0.0 : sizes[static_cast<size_t>(p * (sizes.size() - 1))]; };
        std::string at;
        for (double t : over_at)
            at += (at.empty() ? "" : ", ") + FormatDecimal(t, 4);
        std::printf("{\"pictures_decoded\": %lld, \"pictures_shown\": %lld, \"pictures_dropped\": %lld, "
                    "\"audio_seconds\": %.3f, \"wall_seconds\": %.3f, \"av_offset_max_ms\": %.1f, "
                    "\"av_offset_mean_ms\": %.1f, \"av_offset_median_ms\": %.1f, \"av_offset_p99_ms\": %.1f, "
                    "\"av_offset_lowest_ms\": %.1f, \"av_offset_highest_ms\": %.1f, \"av_offsets\": %lld, "
                    "\"av_offsets_over_20ms\": %lld, \"av_offsets_over_20ms_at\": [%s], \"first_picture_s\": %.3f}\n",
                    static_cast<long long>(decoded), static_cast<long long>(shown),
                    static_cast<long long>(dropped), audio_seconds, wall, offset_max,
                    offsets ? offset_sum / offsets : 0.0, pct(0.5), pct(0.99), lowest, highest,
                    static_cast<long long>(offsets), static_cast<long long>(over), at.c_str(),
                    std::isnan(first_picture) ? -1.0 : first_picture);
    }
    // Playback went on, but a part of it failed (a filter text, a decoder).
    if (!error.empty()) {
        std::fprintf(stderr, "vantelo-cli: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

namespace {
CommandRegistrar registrar(Command{"play", "play a file with the player engine (no window)", RunPlay});
}  // namespace
}  // namespace vantelo::cli
