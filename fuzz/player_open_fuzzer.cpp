// The player's open-and-decode path, fed the input through the registry of
// inputs that are not files: demuxer probing, stream selection, the decoder
// threads, the filter graphs and the picture conversion. Without the refresh
// thread and without a sound device: the harness takes the pictures, the
// sample frames and the subtitles off the queues itself, as the tests'
// FrameCollector does, and touches every byte of each picture it takes.
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <thread>

#include "FuzzInputs.h"
#include "player/TAVPlayer.h"
#include "runtime/AVError.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

using namespace vantelo;

namespace {

volatile uint32_t g_sink;  // keeps the reads of picture bytes

void TouchPicture(const AVFrame* f)
{
    if (!f || !f->data[0] || f->width <= 0 || f->height <= 0)
        return;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return;
    uint32_t sum = 0;
    const int planes = (d->flags & AV_PIX_FMT_FLAG_PAL) ? 1 : 4;  // plane 1 of a palette format is the palette
    for (int plane = 0; plane < planes && f->data[plane]; plane++) {
        const int h = plane == 0 || plane == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        const int bytes = std::abs(f->linesize[plane]);
        for (int y = 0; y < h; y++) {
            const uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
            sum += row[0] + row[bytes - 1];
        }
    }
    g_sink = sum;
}

bool TakeFrames(TAVPlayer& player)
{
    bool took = false;
    for (bool more = true; more;) {
        more = false;
        if (TVideoFrame* vp = player.PictureQueue()->peek_readable(false)) {
            TouchPicture(vp->bmp);
            player.PictureQueue()->next();
            more = took = true;
        }
        if (TVideoFrame* af = player.SampleQueue()->peek_readable(false)) {
            if (af->frame && af->frame->extended_data && af->frame->extended_data[0] && af->frame->nb_samples > 0)
                g_sink = af->frame->extended_data[0][0];
            player.SampleQueue()->next();
            more = took = true;
        }
        if (TVideoFrame* sp = player.SubtitleQueue()->peek_readable(false)) {
            for (unsigned i = 0; i < sp->sub.num_rects; i++)
                if (sp->sub.rects[i]->ass)
                    g_sink = static_cast<uint8_t>(sp->sub.rects[i]->ass[0]);
            player.SubtitleQueue()->next();
            more = took = true;
        }
    }
    return took;
}

bool Drained(TAVPlayer& player)
{
    auto empty = [](TFrameQueue* q) { return q->pktq()->AbortRequest() || q->nb_remaining() == 0; };
    return player.VideoFinished() && player.AudioFinished() && empty(player.PictureQueue()) &&
           empty(player.SampleQueue());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnsureRegistered();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::FuzzInputs inputs("fuzz-player");
    EnsureRegistered();
    fuzz::FuzzInputs::Slot slot = inputs.Put(data, size);

    QueueDispatcher dispatcher;  // owned by this thread; drained below
    {
        TAVPlayer player(&dispatcher);
        player.SetPresentPictures(false);  // no refresh thread
        player.SetLogLevel(llPanic);
        player.SetTimeout(2);
        player.SetOptions({"max_pixels=" + std::to_string(fuzz::kMaxPixels), "probesize=65536",
                           "analyzeduration=2000000", "max_samples=" + std::to_string(fuzz::kMaxSamples)});
        try {
            player.OpenMovie(slot.url, false, true);
        } catch (const EAVError&) {
            dispatcher.drain();
            return 0;  // not a playable input
        }
        const auto deadline = std::chrono::steady_clock::now() + fuzz::kInputBudget;
        while (std::chrono::steady_clock::now() < deadline) {
            dispatcher.drain();
            const bool took = TakeFrames(player);
            if (Drained(player))
                break;
            if (!took)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Run-time properties the program reads while playing.
        (void)player.VideoStreamProperties();
        (void)player.AudioStreamProperties();
        (void)player.SubtitleStreamProperties();
        (void)player.Metadatas();
        (void)player.Position();
        player.CloseMovie();
        dispatcher.drain();
    }
    dispatcher.drain();
    return 0;
}
