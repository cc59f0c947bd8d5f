#include "player/TAVRefreshThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"

namespace vantelo {

namespace {
// A picture shown this long after its due time restarts the picture timer.
constexpr double kSyncThresholdMax = 0.1;
// Start-up: pictures ready beyond the first before playback goes on, and the
// longest wait for them (seconds).
constexpr int kPrerollPictures = 3;
constexpr double kPrerollWait = 1.0;
}  // namespace

TAVRefreshThread::TAVRefreshThread(TAVPlayer* player) : FPlayer(player)
{
    thread_ = std::thread([this] { Execute(); });
}

TAVRefreshThread::~TAVRefreshThread()
{
    Join();
}

void TAVRefreshThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}

double TAVRefreshThread::PictureDelay(double nominal, double frame_timer, double now, double ahead,
                                      double max_frame_duration)
{
    if (std::isnan(ahead) || std::fabs(ahead) >= max_frame_duration)
        return nominal;
    // At most twice the nominal wait: a master that stopped (the sound
    // ended first, a stalled device) slows the pictures, never freezes them.
    return std::clamp(now + ahead - frame_timer, 0.0, 2 * nominal);
}

double TAVRefreshThread::ExternalClockSpeed(double speed, bool video, int video_packets, bool audio,
                                            int audio_packets)
{
    constexpr double kMin = 0.900, kMax = 1.010, kStep = 0.001;
    constexpr int kLow = 2, kHigh = 10;
    if ((video && video_packets <= kLow) || (audio && audio_packets <= kLow))
        return std::max(kMin, speed - kStep);
    if ((video && video_packets > kHigh) || (audio && audio_packets > kHigh))
        return std::min(kMax, speed + kStep);
    if (speed != 1.0) {
        // One step towards 1.0, never past it.
        const double next = speed + kStep * (1.0 - speed) / std::fabs(1.0 - speed);
        return (speed < 1.0) == (next < 1.0) ? next : 1.0;
    }
    return speed;
}

double TAVRefreshThread::FrameDuration(const TVideoFrame* vp, const TVideoFrame* next) const
{
    // A new serial (a seek) or a new video filter chain starts a new timeline.
    if (vp->serial != next->serial || vp->generation != next->generation)
        return 0.0;
    const double d = next->pts - vp->pts;
    if (std::isnan(d) || d <= 0 || d > FPlayer->max_frame_duration)
        return vp->duration;
    return d;
}

void TAVRefreshThread::Execute()
{
    SetThreadName("vtl-refresh");
    // Pictures are due to the millisecond, and on a busy machine a waking
    // thread can wait its turn for tens of them: this one asks for a higher
    // priority the way SDL's sound thread does (a lower nice level, or the
    // desktop's real-time service). Where the system says no, nothing changes.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    ScopedLogSink sink(FPlayer);
    try {
        while (!FPlayer->FAbortRequest.load()) {
            FPlayer->FaultPoint(TAVPlayer::TPlayerThread::Refresh);
            double due_in = -1;
            if (!FPlayer->Paused())
                due_in = VideoRefresh();
            else
                ShowFirstPictureWhilePaused();
            // Every 5 ms (20 ms for sound alone), and sooner when a picture
            // is due before: shown at its time, not up to a tick late.
            const bool video = FPlayer->HasVideo();
            double sleep = video || !FPlayer->HasAudio() ? 0.005 : 0.020;
            if (due_in >= 0 && due_in < sleep)
                sleep = due_in;
            std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
        }
    } catch (...) {
        // A handler that threw (OnVideoDisplay, OnSubtitle) or a view that
        // refused the picture: no more pictures, the sound goes on.
        FPlayer->ReportCurrentException(TAVPlayer::TPlayerThread::Refresh);
    }
    done_.store(true);
    FPlayer->dispatcher_->wake();
}

namespace {
// The rectangle kept inside a width x height picture (size first,
// then position).
struct Placement {
    int x0, y0, w, h;
};

Placement Place(const AVSubtitleRect& rect, int width, int height)
{
    const int w = std::clamp(rect.w, 0, width);
    const int h = std::clamp(rect.h, 0, height);
    return {std::clamp(rect.x, 0, width - w), std::clamp(rect.y, 0, height - h), w, h};
}

bool Blendable(const AVSubtitleRect& rect, int width, int height)
{
    return rect.type == SUBTITLE_BITMAP && rect.data[0] && rect.data[1] && width > 0 && height > 0;
}

uint8_t Mix(int old, int value, int a)
{
    return static_cast<uint8_t>((old * (255 - a) + value * a) / 255);
}

// Blends into a packed 32-bit picture whose R, G and B bytes sit at r, g, b.
void BlendPacked(uint8_t* data, int width, int height, int linesize, int r, int g, int b,
                 const AVSubtitleRect& rect)
{
    if (!Blendable(rect, width, height) || !data)
        return;
    const Placement p = Place(rect, width, height);
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    for (int y = 0; y < p.h; y++) {
        const uint8_t* src = rect.data[0] + static_cast<ptrdiff_t>(y) * rect.linesize[0];
        uint8_t* dst = data + static_cast<ptrdiff_t>(p.y0 + y) * linesize + static_cast<ptrdiff_t>(p.x0) * 4;
        for (int x = 0; x < p.w; x++, dst += 4) {
            const uint32_t c = palette[src[x]];
            const int a = static_cast<int>(c >> 24);
            if (!a)
                continue;
            dst[r] = Mix(dst[r], (c >> 16) & 0xFF, a);
            dst[g] = Mix(dst[g], (c >> 8) & 0xFF, a);
            dst[b] = Mix(dst[b], c & 0xFF, a);
        }
    }
}

// Limited-range BT.601, as the decoders of DVD and DVB subtitles assume.
void ToYuv(uint32_t c, int& y, int& u, int& v)
{
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

void BlendPlanarYuv(AVFrame* f, const AVPixFmtDescriptor* desc, const AVSubtitleRect& rect)
{
    if (!Blendable(rect, f->width, f->height) || !f->data[0] || !f->data[1] || !f->data[2])
        return;
    const Placement p = Place(rect, f->width, f->height);
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    int pal_y[256], pal_u[256], pal_v[256], pal_a[256];
    for (int i = 0; i < 256; i++) {
        ToYuv(palette[i], pal_y[i], pal_u[i], pal_v[i]);
        pal_a[i] = static_cast<int>(palette[i] >> 24);
    }
    // Luma, one sample per pixel.
    for (int y = 0; y < p.h; y++) {
        const uint8_t* src = rect.data[0] + static_cast<ptrdiff_t>(y) * rect.linesize[0];
        uint8_t* dst = f->data[0] + static_cast<ptrdiff_t>(p.y0 + y) * f->linesize[0] + p.x0;
        for (int x = 0; x < p.w; x++) {
            const int a = pal_a[src[x]];
            if (a)
                dst[x] = Mix(dst[x], pal_y[src[x]], a);
        }
    }
    // Chroma: each sample covers a block of luma pixels; the rectangle's
    // pixels in the block blend by their alpha, the others keep the picture.
    const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
    const int bw = 1 << sx, bh = 1 << sy;
    const int cw = AV_CEIL_RSHIFT(f->width, sx), ch = AV_CEIL_RSHIFT(f->height, sy);
    const int cx0 = p.x0 >> sx, cx1 = std::min(cw, AV_CEIL_RSHIFT(p.x0 + p.w, sx));
    const int cy0 = p.y0 >> sy, cy1 = std::min(ch, AV_CEIL_RSHIFT(p.y0 + p.h, sy));
    for (int cy = cy0; cy < cy1; cy++) {
        uint8_t* du = f->data[1] + static_cast<ptrdiff_t>(cy) * f->linesize[1];
        uint8_t* dv = f->data[2] + static_cast<ptrdiff_t>(cy) * f->linesize[2];
        for (int cx = cx0; cx < cx1; cx++) {
            int pixels = 0, asum = 0, usum = 0, vsum = 0;
            for (int ly = cy * bh; ly < (cy + 1) * bh && ly < f->height; ly++) {
                for (int lx = cx * bw; lx < (cx + 1) * bw && lx < f->width; lx++) {
                    pixels++;
                    const int ry = ly - p.y0, rx = lx - p.x0;
                    if (ry < 0 || ry >= p.h || rx < 0 || rx >= p.w)
                        continue;
                    const uint8_t i = rect.data[0][static_cast<ptrdiff_t>(ry) * rect.linesize[0] + rx];
                    asum += pal_a[i];
                    usum += pal_a[i] * pal_u[i];
                    vsum += pal_a[i] * pal_v[i];
                }
            }
            if (!asum || !pixels)
                continue;
            const int full = 255 * pixels;
            du[cx] = static_cast<uint8_t>((du[cx] * (full - asum) + usum) / full);
            dv[cx] = static_cast<uint8_t>((dv[cx] * (full - asum) + vsum) / full);
        }
    }
}
}  // namespace

void TAVRefreshThread::BlendSubtitle(uint8_t* bgra, int width, int height, int linesize, const AVSubtitleRect& rect)
{
    BlendPacked(bgra, width, height, linesize, 2, 1, 0, rect);
}

void TAVRefreshThread::BlendSubtitle(AVFrame* f, const AVSubtitleRect& rect)
{
    if (!f)
        return;
    switch (f->format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
        BlendPacked(f->data[0], f->width, f->height, f->linesize[0], 2, 1, 0, rect);
        return;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
        BlendPacked(f->data[0], f->width, f->height, f->linesize[0], 0, 1, 2, rect);
        return;
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
        BlendPacked(f->data[0], f->width, f->height, f->linesize[0], 1, 2, 3, rect);
        return;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
        BlendPacked(f->data[0], f->width, f->height, f->linesize[0], 3, 2, 1, rect);
        return;
    default:
        break;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                 AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE)) &&
        (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->nb_components >= 3 && desc->comp[0].depth == 8 &&
        desc->comp[0].plane == 0 && desc->comp[1].plane == 1 && desc->comp[2].plane == 2 &&
        desc->comp[0].step == 1 && desc->comp[1].step == 1 && desc->comp[2].step == 1)
        BlendPlanarYuv(f, desc, rect);
}

void TAVRefreshThread::DropPastSubtitles()
{
    TAVPlayer* p = FPlayer;
    TFrameQueue* sq = p->subpq.get();
    while (sq->nb_remaining() > 0) {
        TVideoFrame* sp = sq->peek();
        TVideoFrame* sp2 = sq->nb_remaining() > 1 ? sq->peek_next() : nullptr;
        const double clock = p->vidclk.get();
        if (sp->serial != p->FSubtitleQ.Serial() || clock > sp->pts + sp->sub.end_display_time / 1000.0 ||
            (sp2 && clock > sp2->pts + sp2->sub.start_display_time / 1000.0))
            sq->next();
        else
            break;
    }
}

void TAVRefreshThread::DisplayCover()
{
    TAVPlayer* p = FPlayer;
    {
        std::lock_guard g(p->FMutex);
        if (p->cover_width_ == 0 || p->cover_height_ == 0)
            return;
    }
    const double shown_at = ClockNow();
    p->dispatcher_->runSync([&] {
        if (p->FAbortRequest.load())
            return;
        std::lock_guard g(p->FMutex);
        AVFrame* cover = av_frame_alloc();
        if (!cover)
            return;
        cover->format = AV_PIX_FMT_BGRA;
        cover->width = p->cover_width_;
        cover->height = p->cover_height_;
        cover->data[0] = p->FCoverImage.data();
        cover->linesize[0] = p->cover_width_ * 4;
        if (p->OnVideoDisplay)
            p->OnVideoDisplay(p, cover, NAN, shown_at);
        if (p->OnPictureShown)
            p->OnPictureShown(p, NAN, shown_at);
        for (IAVView* v : p->FViewList) {
            if (p->FAbortRequest.load())
                break;
            v->DrawFrame(cover);
        }
        av_frame_free(&cover);  // a header only: the bits stay with the player
        p->CountPaint();
    });
    // At most ten times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

double TAVRefreshThread::VideoRefresh()
{
    TAVPlayer* p = FPlayer;
    // A real-time input paces itself: the external clock follows the fill of
    // the packet queues so that they neither run dry nor grow without end.
    if (p->FIsRealTime && !p->Paused() && p->MasterSyncType() == clExternal) {
        const double speed = p->extclk.speed();
        const double next = ExternalClockSpeed(speed, p->HasVideo(), p->FVideoQ.NbPackets(), p->HasAudio(),
                                               p->FAudioQ.NbPackets());
        if (next != speed)
            p->extclk.set_speed(next);
    }
    if (!p->HasVideo()) {
        if (p->HasAudio())
            DisplayCover();
        return -1;
    }
    TFrameQueue* q = p->pictq.get();
    bool shown_new = false;
    for (;;) {
        if (q->nb_remaining() == 0)
            break;
        TVideoFrame* last = q->peek_last();
        TVideoFrame* vp = q->peek();
        if (vp->serial != p->FVideoQ.Serial()) {
            q->next();
            continue;
        }
        const double now = ClockNow();
        // After a seek, and after a live change of the video filters
        // (the new chain may retime the pictures, as setpts does),
        // the picture timer starts again from now.
        if (last->serial != vp->serial || last->generation != vp->generation)
            frame_timer = now;
        if (p->Paused())
            break;
        // Start-up of each serial (an open, a seek): after its first picture
        // the next waits, and the sound with it (AudioWaitsForPicture), until
        // the decoder is ahead by a few pictures, has no more, or a second
        // has passed. A decoder that starts slowly (frame threads, 1080p)
        // would otherwise leave the first pictures behind the sound.
        if (p->FShownSerial.load() == vp->serial && p->FPrerolledSerial.load() != vp->serial) {
            if (preroll_serial_ != vp->serial) {
                preroll_serial_ = vp->serial;
                preroll_since_ = now;
            }
            if (q->nb_remaining() < kPrerollPictures && !p->VideoFinished() && now - preroll_since_ < kPrerollWait) {
                frame_timer = now;
                return -1;
            }
            // The clocks ran on from the first picture while playback
            // waited: they start again from it now, with the sound.
            if (!std::isnan(last->pts)) {
                std::lock_guard g(q->mutex());
                p->vidclk.set(last->pts, last->serial);
            }
            if (p->MasterSyncType() == clExternal && !std::isnan(last->pts))
                p->extclk.set(last->pts, p->extclk.serial());
            p->FPrerolledSerial = vp->serial;
            frame_timer = now;
        }
        if (p->StepWaitsForSound())
            break;
        const double last_duration = FrameDuration(last, vp);
        // Against another master the picture is due when that clock reaches
        // its time stamp; the video clock's own pictures keep their pace.
        const double ahead = p->MasterSyncType() == clVideo ? NAN : vp->pts - p->GetMasterClock();
        const double delay = PictureDelay(last_duration, frame_timer, now, ahead, p->max_frame_duration);
        if (now < frame_timer + delay) {
            // Meanwhile the picture is made ready for the views, so that it
            // is painted the moment it is due.
            if (frame_timer + delay - now > 0.002 && p->PresentsBgra())
                p->PresentationPicture(vp);
            return frame_timer + delay - now;
        }
        frame_timer += delay;
        if (delay > 0 && now - frame_timer > kSyncThresholdMax)
            frame_timer = now;
        {
            // At the time the picture was due, not when this thread got to
            // it: a late wake-up would otherwise hold the video clock back by
            // its lateness, and sound that follows that clock would jump.
            std::lock_guard g(q->mutex());
            if (!std::isnan(vp->pts))
                p->vidclk.set_at(vp->pts, vp->serial, frame_timer);
        }
        p->extclk.sync_to_slave(p->vidclk);
        if (q->nb_remaining() > 1) {
            TVideoFrame* next = q->peek_next();
            const double duration = FrameDuration(vp, next);
            if (!(p->FStep.load() & 2) && p->FrameDrop() && now > frame_timer + duration) {
                p->FPicturesDroppedLate++;
                // Its display copy may hold the presentation copy: let go.
                av_frame_free(&vp->bmp);
                q->next();
                continue;
            }
        }
        if (p->HasSubtitle())
            DropPastSubtitles();
        q->next();
        p->FShownSerial = vp->serial;
        p->PictureShown();
        shown_new = true;
        break;
    }
    // Only a new picture is painted: after the last one the views keep it.
    if (!shown_new || !q->rindex_shown())
        return -1;
    Display();
    return -1;
}

void TAVRefreshThread::ShowFirstPictureWhilePaused()
{
    // A seek while paused shows the picture it landed on, and stays paused.
    TAVPlayer* p = FPlayer;
    if (!p->HasVideo())
        return;
    TFrameQueue* q = p->pictq.get();
    const int serial = p->FVideoQ.Serial();
    if (p->FShownSerial.load() == serial)
        return;
    while (q->nb_remaining() > 0) {
        TVideoFrame* vp = q->peek();
        if (vp->serial != serial) {
            q->next();
            continue;
        }
        {
            std::lock_guard g(q->mutex());
            if (!std::isnan(vp->pts))
                p->vidclk.set(vp->pts, vp->serial);
        }
        frame_timer = ClockNow();
        q->next();
        p->FShownSerial = serial;
        Display();
        return;
    }
}

void TAVRefreshThread::Display()
{
    TAVPlayer* p = FPlayer;
    TVideoFrame* last = p->pictq->peek_last();
    // BGRA with RGBMode (usually made while the picture waited for its time),
    // unless every view takes the queue's own picture.
    if (last->bmp && p->PresentsBgra() && !p->PresentationPicture(last))
        av_frame_free(&last->bmp);  // not presentable: nothing is painted
    const double shown_at = ClockNow();
    // The subtitle due with the picture on screen: text goes to OnSubtitle,
    // a bitmap is drawn into the picture.
    TFrameQueue* sq = p->subpq.get();
    if (p->HasSubtitle() && sq->nb_remaining() > 0) {
        TVideoFrame* sp = sq->peek();
        if (last->pts >= sp->pts + sp->sub.start_display_time / 1000.0) {
            for (unsigned i = 0; i < sp->sub.num_rects; i++) {
                const AVSubtitleRect* r = sp->sub.rects[i];
                if (sp->sub.format != 0) {
                    if (p->OnSubtitle)
                        p->OnSubtitle(p, r->text ? r->text : "", r->ass ? r->ass : "");
                } else if (last->bmp && av_frame_make_writable(last->bmp) >= 0) {
                    // The presentation copy shares its buffer with the
                    // decoder's frame (a reference picture in YUV mode):
                    // made writable, it is a copy of its own.
                    BlendSubtitle(last->bmp, *r);
                }
            }
        }
    }
    p->dispatcher_->runSync([&] {
        if (p->FAbortRequest.load())
            return;
        if (AVFrame* bmp = last->bmp) {
            if (p->OnVideoDisplay)
                p->OnVideoDisplay(p, bmp, last->pts, shown_at);
            if (p->OnPictureShown)
                p->OnPictureShown(p, last->pts, shown_at);
            {
                std::lock_guard g(p->FMutex);
                for (IAVView* v : p->FViewList) {
                    if (p->FAbortRequest.load())
                        break;
                    v->DrawFrame(bmp);
                }
            }
            p->FPicturesShown++;
            av_frame_free(&last->bmp);
        }
        p->CountPaint();
    });
}

}  // namespace vantelo
