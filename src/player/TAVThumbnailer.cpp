/*
 * Makes small BGRA previews of a video's pictures at requested times, on a low-priority thread of
 * its own. Open prepares the demuxer and decoder and starts the thread; Request leaves a target
 * time there, and the result comes back through OnThumbnail on that thread. A target not in the
 * cache is sought and decoded, giving first a quick key-frame picture where one lies earlier, then
 * the exact one. The request, the cache and the error text are shared under lock_. The demuxer,
 * decoder and scaler have no lock: Open and Close touch them only while the thread is not running.
 */
#include "player/TAVThumbnailer.h"

#include <algorithm>
#include <cmath>

#include <SDL2/SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "player/TAVPlayer.h"
#include "player/TDecoder.h"
#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"

namespace vantelo {

namespace {
// Counted in pictures, not bytes: at 160 x 90 one takes 57,600 bytes, so a full cache holds about
// 7.4 MB.
constexpr size_t kCacheSize = 128;

// libavformat polls this during blocking input; a nonzero result makes the call give up, so Close
// need not wait for a slow source.
int StopCheck(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}
}  // namespace

TAVThumbnailer::TAVThumbnailer(int max_width, int max_height)
    : max_width_(std::max(2, max_width)), max_height_(std::max(2, max_height))
{
    EnsureRegistered();
}

TAVThumbnailer::~TAVThumbnailer()
{
    Close();
}

std::string TAVThumbnailer::Error() const
{
    std::lock_guard g(lock_);
    return error_;
}

// The order matters: stopping_ breaks off a blocking read, stop_ ends the wait in Run, and only
// after the join may the decoder and demuxer be freed. Not to be called from OnThumbnail, which
// runs on the thread being joined.
void TAVThumbnailer::Close()
{
    stopping_ = true;
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable())
        thread_.join();
    dec_.reset();
    ic_.reset();
    sws_.reset();
    std::lock_guard g(lock_);
    cache_.clear();
    cache_order_.clear();
    pending_ = false;
}

bool TAVThumbnailer::Open(const std::string& path)
{
    Close();
    // Close left this set; StopCheck would otherwise abort the opening itself.
    stopping_ = false;
    auto fail = [&](const std::string& text, int code = 0) {
        std::lock_guard g(lock_);
        error_ = code ? text + ": " + AVErrorText(code) : text;
        dec_.reset();
        ic_.reset();
        return false;
    };
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic)
        return fail("Out of memory");
    ic->interrupt_callback.callback = &StopCheck;
    ic->interrupt_callback.opaque = &stopping_;
    AVDictionary* opts = nullptr;
    int ret;
    try {
        ret = OpenFormatInput(&ic, path, nullptr, &opts);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    av_dict_free(&opts);
    if (ret != 0)
        return fail("Can not open file " + path, ret);
    // From here ic_ owns the context, so a later fail releases it.
    ic_.reset(ic);
    if ((ret = avformat_find_stream_info(ic, nullptr)) < 0)
        return fail("Failed to read the stream information", ret);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // An attached picture is cover art, with no timeline to preview.
    if (stream_ < 0 || !codec || (ic->streams[stream_]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return fail("No video stream");
    for (unsigned i = 0; i < ic->nb_streams; i++)
        ic->streams[i]->discard = static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    dec_.reset(avcodec_alloc_context3(codec));
    if (!dec_ || avcodec_parameters_to_context(dec_.get(), ic->streams[stream_]->codecpar) < 0)
        return fail("Out of memory");
    dec_->pkt_timebase = ic->streams[stream_]->time_base;
    // One thread: previews never compete with playback for the processors.
    dec_->thread_count = 1;
    if ((ret = avcodec_open2(dec_.get(), codec, nullptr)) < 0)
        return fail("Could not open the video decoder", ret);
    // start_ is in microseconds, duration_ in seconds; a duration of 0 means unknown.
    start_ = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    duration_ = ic->duration != AV_NOPTS_VALUE ? ic->duration / 1000000.0 : 0;
    {
        std::lock_guard g(lock_);
        error_.clear();
        // Cleared before the thread starts, or Run would return at once. A request made during the
        // opening is dropped here.
        stop_ = false;
        pending_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Tenths of a second: 12.26 and 12.34 both give 123 and share one preview.
int64_t TAVThumbnailer::Key(double seconds)
{
    return std::llround(seconds * 10.0);
}

bool TAVThumbnailer::Cached(double seconds, TThumbnail& out) const
{
    std::lock_guard g(lock_);
    auto it = cache_.find(Key(seconds));
    if (it == cache_.end())
        return false;
    out = it->second;
    return true;
}

// Only the newest target is kept, so a fast drag along the timeline leaves no backlog.
void TAVThumbnailer::Request(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    {
        std::lock_guard g(lock_);
        target_ = std::max(0.0, seconds);
        pending_ = true;
        generation_++;
    }
    cond_.notify_all();
}

// Run cleared pending_ when it took the current target, so finding it set again means a newer
// request.
bool TAVThumbnailer::Superseded() const
{
    std::lock_guard g(lock_);
    return stop_ || pending_;
}

void TAVThumbnailer::Run()
{
    SetThreadName("vtl-thumb");
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);
    for (;;) {
        double target;
        TThumbnail cached;
        bool hit;
        {
            std::unique_lock g(lock_);
            cond_.wait(g, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            pending_ = false;
            target = target_;
            auto it = cache_.find(Key(target));
            hit = it != cache_.end();
            // Copied under the lock so that the handler runs without it and may itself call
            // Request or Cached.
            if (hit)
                cached = it->second;
        }
        try {
            if (hit) {
                cached.requested = target;
                if (OnThumbnail)
                    OnThumbnail(cached);
                continue;
            }
            Decode(target);
        } catch (const std::exception& e) {
            std::lock_guard g(lock_);
            error_ = e.what();
        }
    }
}

bool TAVThumbnailer::Decode(double target)
{
    AVFormatContext* ic = ic_.get();
    AVStream* st = ic->streams[stream_];
    // Stream index -1 makes the seek use microseconds: with start_ 1,400,000 a target of 2.5 s
    // becomes 3,900,000.
    const int64_t ts = start_ + static_cast<int64_t>(target * 1000000.0);
    // The first try allows no landing point after the target, so decoding can run forward to it;
    // the second accepts a later one.
    if (avformat_seek_file(ic, -1, INT64_MIN, ts, ts, 0) < 0 &&
        avformat_seek_file(ic, -1, INT64_MIN, ts, INT64_MAX, 0) < 0)
        return false;
    // Drops pictures from before the seek, and lets a decoder drained by an earlier request take
    // packets again.
    avcodec_flush_buffers(dec_.get());
    PacketPtr pkt = MakePacket();
    FramePtr frame = MakeFrame();
    FramePtr last = MakeFrame();
    bool first = true, draining = false;
    const double base = start_ / 1000000.0;
    for (;;) {
        int ret = avcodec_receive_frame(dec_.get(), frame.get());
        if (ret == AVERROR_EOF) {
            // Past the last picture: the last one there is.
            if (last->buf[0])
                Deliver(last.get(), target, true);
            return true;
        }
        if (ret >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            const double t = pts == AV_NOPTS_VALUE ? target : pts * av_q2d(st->time_base) - base;
            // The exact picture is the first at or after the target, with 1 ms allowed for
            // rounding: for 2.0 one at 1.9995 will do.
            if (t >= target - 0.001)
                return Deliver(frame.get(), target, true);
            if (first) {
                // The key frame's picture at once; the exact one follows.
                Deliver(frame.get(), target, false);
                first = false;
            }
            // av_frame_move_ref overwrites its destination without freeing it, hence the unref
            // first.
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), frame.get());
            if (Superseded())
                return false;
            continue;
        }
        if (ret != AVERROR(EAGAIN))
            return false;
        if (draining)
            continue;
        ret = av_read_frame(ic, pkt.get());
        if (ret < 0) {
            draining = true;
            // A null packet makes the decoder hand out the pictures it still holds, then
            // AVERROR_EOF.
            avcodec_send_packet(dec_.get(), nullptr);
            continue;
        }
        if (pkt->stream_index == stream_) {
            // Pictures nothing refers to need no decoding before the target,
            // except in the last second, where the last picture may be asked for.
            const double limit = duration_ > 0 && target > duration_ - 1.0 ? duration_ - 1.0 : target;
            // With a duration of 60, a target of 59.7 gives a limit of 59.0, a target of 30 a
            // limit of 30.
            const bool before = pkt->pts != AV_NOPTS_VALUE && pkt->pts * av_q2d(st->time_base) - base < limit;
            dec_->skip_frame = before && !first ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            avcodec_send_packet(dec_.get(), pkt.get());
        }
        av_packet_unref(pkt.get());
    }
}

bool TAVThumbnailer::Deliver(const AVFrame* frame, double target, bool exact)
{
    if (frame->width <= 0 || frame->height <= 0)
        return false;
    const double sar = frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0
                           ? av_q2d(frame->sample_aspect_ratio)
                           : 1.0;
    const double aspect = sar * frame->width / frame->height;
    // Fits the width first, then the height: 720 x 576 with 16:15 pixels has aspect 1.333, so in
    // 160 x 90 the height of 120 is too much and the result is 120 x 90.
    int w = max_width_, h = static_cast<int>(std::lround(max_width_ / aspect));
    if (h > max_height_) {
        h = max_height_;
        w = static_cast<int>(std::lround(max_height_ * aspect));
    }
    w = std::max(2, w & ~1);
    h = std::max(2, h & ~1);
    // sws_getCachedContext reuses the old context or frees it, so sws_ must give up ownership
    // first.
    SwsContext* c = sws_getCachedContext(sws_.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_.reset(c);
    if (!c)
        return false;
    SetRgbColorspace(c, frame);
    // swscale writes whole groups past a row's end: an aligned, padded target.
    FramePtr rgb = MakeFrame();
    rgb->format = AV_PIX_FMT_BGRA;
    rgb->width = w;
    rgb->height = h;
    if (av_frame_get_buffer(rgb.get(), 64) < 0 ||
        sws_scale(c, frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize) <= 0)
        return false;
    TThumbnail t;
    t.requested = target;
    const AVStream* st = ic_->streams[stream_];
    t.pts = frame->best_effort_timestamp == AV_NOPTS_VALUE
                ? target
                : frame->best_effort_timestamp * av_q2d(st->time_base) - start_ / 1000000.0;
    t.exact = exact;
    t.width = w;
    t.height = h;
    t.bgra.resize(static_cast<size_t>(w) * h * 4);
    // The copy drops the row padding: in bgra the rows are exactly w * 4 bytes apart.
    av_image_copy_plane(t.bgra.data(), w * 4, rgb->data[0], rgb->linesize[0], w * 4, h);
    if (exact) {
        std::lock_guard g(lock_);
        const int64_t key = Key(target);
        // A key enters the order list only when newly inserted, which keeps list and map in step.
        // The oldest entry goes first; a hit does not renew it.
        if (cache_.emplace(key, t).second) {
            cache_order_.push_back(key);
            while (cache_order_.size() > kCacheSize) {
                cache_.erase(cache_order_.front());
                cache_order_.pop_front();
            }
        }
    }
    if (OnThumbnail)
        OnThumbnail(t);
    return true;
}

}  // namespace vantelo
