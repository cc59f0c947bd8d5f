// vantelo-cli play: plays a file with the player engine, without a window.
//
// Until the player has its own refresh thread and sound device, this command
// presents the frames itself: a wall clock started at the first frame paces
// the sample frames (sound "played") and the pictures (shown to a null view,
// or dropped when the next one is already due).
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Command.h"
#include "player/IAVView.h"
#include "player/TAVPlayer.h"
#include "runtime/AVError.h"
#include "runtime/Dispatcher.h"

namespace vantelo::cli {
namespace {

std::atomic<bool> g_interrupted{false};

class NullView final : public IAVView {
public:
    void DrawFrame(const AVFrame*) override { drawn++; }
    void SetFrameSize(int, int) override {}
    void ClearFrame(uint32_t) override {}
    int64_t drawn = 0;
};

struct PlayOptions {
    std::string file;
    double start = -1;
    std::string vf, af;
    bool loop = false;
    bool stats = false;
};

int Usage()
{
    std::fprintf(stderr, "Usage: vantelo-cli play FILE [--ss SECONDS] [--vf FILTERS] [--af FILTERS] [--loop] [--stats]\n");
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

// The frames' own clock: media time = first pts + wall time since it, restarted
// whenever the stream restarts (a seek or a loop).
class PacingClock {
public:
    double Now() const { return base_pts_ + Seconds() - base_wall_; }
    bool Started(int serial) const { return started_ && serial == serial_; }
    void Start(double pts, int serial)
    {
        started_ = true;
        serial_ = serial;
        base_pts_ = std::isnan(pts) ? 0 : pts;
        base_wall_ = Seconds();
    }
    static double Seconds()
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

private:
    bool started_ = false;
    int serial_ = -1;
    double base_pts_ = 0;
    double base_wall_ = 0;
};

int RunPlay(const std::vector<std::string>& args)
{
    PlayOptions o;
    if (!ParseArgs(args, o))
        return Usage();

    QueueDispatcher dispatcher;
    TAVPlayer player(&dispatcher);
    NullView view;
    player.RegisterView(&view);
    player.SetVideoFilters(o.vf);
    player.SetAudioFilters(o.af);
    player.SetLoop(o.loop);
    if (o.start >= 0)
        player.SetStartTime(static_cast<int64_t>(o.start * 1000000.0));

    const double wall_start = PacingClock::Seconds();
    try {
        player.OpenMovie(o.file, false, true);
    } catch (const EAVError& e) {
        std::fprintf(stderr, "vantelo-cli: %s\n", e.what());
        return 1;
    }
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    std::signal(SIGTERM, [](int) { g_interrupted = true; });

    PacingClock clock;
    int64_t shown = 0, dropped = 0;
    double audio_seconds = 0;
    auto queue_done = [](TFrameQueue* q) { return !q || q->pktq()->AbortRequest() || q->nb_remaining() == 0; };
    while (!g_interrupted) {
        dispatcher.drain();
        bool busy = false;
        // Sound: hand out sample frames up to a little ahead of the clock.
        if (TFrameQueue* q = player.SampleQueue()) {
            while (TVideoFrame* af = q->peek_readable(false)) {
                if (af->serial != player.AudioPacketQueue().Serial()) {
                    q->next();
                    continue;
                }
                if (!clock.Started(af->serial))
                    clock.Start(af->pts, af->serial);
                if (!std::isnan(af->pts) && af->pts > clock.Now() + 0.05)
                    break;
                audio_seconds += af->duration;
                if (!std::isnan(af->pts))
                    player.audclk.set(af->pts + af->duration, af->serial);
                q->next();
                player.AudioFrameTaken();
                busy = true;
            }
        }
        // Pictures: show each when due; drop it when the next is due as well.
        if (TFrameQueue* q = player.PictureQueue()) {
            while (TVideoFrame* vp = q->peek_readable(false)) {
                if (vp->serial != player.VideoPacketQueue().Serial()) {
                    q->next();
                    continue;
                }
                if (!player.HasAudio() && !clock.Started(vp->serial))
                    clock.Start(vp->pts, vp->serial);
                if (!clock.Started(vp->serial) && player.HasAudio() && !player.AudioFinished())
                    break;  // wait for the sound to start the clock
                const double now = clock.Now();
                if (!std::isnan(vp->pts) && vp->pts > now)
                    break;
                const bool late = q->nb_remaining() > 1 && !std::isnan(q->peek_next()->pts) &&
                                  q->peek_next()->serial == vp->serial && q->peek_next()->pts <= now;
                if (late && player.FrameDrop()) {
                    dropped++;
                } else {
                    if (vp->bmp)
                        view.DrawFrame(vp->bmp);
                    shown++;
                    if (!std::isnan(vp->pts))
                        player.vidclk.set(vp->pts, vp->serial);
                    player.PictureShown();
                }
                q->next();
                busy = true;
            }
        }
        if (TFrameQueue* q = player.SubtitleQueue()) {
            while (q->peek_readable(false))
                q->next();
        }
        if (!o.loop && player.VideoFinished() && player.AudioFinished() && queue_done(player.PictureQueue()) &&
            queue_done(player.SampleQueue()))
            break;
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int64_t decoded = player.PicturesDecoded();
    const int64_t dropped_early = player.PicturesDroppedEarly();
    const std::string error = player.LastErrorMessage();
    player.CloseMovie();
    player.UnRegisterView(&view);
    const double wall = PacingClock::Seconds() - wall_start;
    if (o.stats) {
        std::printf("{\"pictures_decoded\": %lld, \"pictures_shown\": %lld, \"pictures_dropped\": %lld, "
                    "\"audio_seconds\": %.3f, \"wall_seconds\": %.3f}\n",
                    static_cast<long long>(decoded), static_cast<long long>(shown),
                    static_cast<long long>(dropped + dropped_early), audio_seconds, wall);
    }
    // Playback went on, but a part of it failed (a filter text, a decoder).
    if (!error.empty()) {
        std::fprintf(stderr, "vantelo-cli: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

CommandRegistrar registrar(Command{"play", "play a file with the player engine (no window)", RunPlay});

}  // namespace
}  // namespace vantelo::cli
