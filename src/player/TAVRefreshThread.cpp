#include "player/TAVRefreshThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"

namespace vantelo {

namespace {
constexpr double kSyncThresholdMin = 0.04;
constexpr double kSyncThresholdMax = 0.1;
constexpr double kFrameDupThreshold = 0.1;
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

double TAVRefreshThread::TargetDelay(double delay, double diff, double max_frame_duration)
{
    const double threshold = std::max(kSyncThresholdMin, std::min(kSyncThresholdMax, delay));
    if (!std::isnan(diff) && std::fabs(diff) < max_frame_duration) {
        if (diff <= -threshold)
            delay = std::max(0.0, delay + diff);
        else if (diff >= threshold && delay > kFrameDupThreshold)
            delay = delay + diff;
        else if (diff >= threshold)
            delay = 2 * delay;
    }
    return delay;
}

double TAVRefreshThread::FrameDuration(const TVideoFrame* vp, const TVideoFrame* next) const
{
    if (vp->serial != next->serial)
        return 0.0;
    const double d = next->pts - vp->pts;
    if (std::isnan(d) || d <= 0 || d > FPlayer->max_frame_duration)
        return vp->duration;
    return d;
}

void TAVRefreshThread::Execute()
{
    SetThreadName("vtl-refresh");
    ScopedLogSink sink(FPlayer);
    try {
        while (!FPlayer->FAbortRequest.load()) {
            if (!FPlayer->Paused())
                VideoRefresh();
            const bool video = FPlayer->HasVideo();
            std::this_thread::sleep_for(std::chrono::milliseconds(video || !FPlayer->HasAudio() ? 5 : 20));
        }
    } catch (const std::exception& e) {
        FPlayer->Log(16, e.what());
    }
    done_.store(true);
    FPlayer->dispatcher_->wake();
}

void TAVRefreshThread::BlendSubtitle(uint8_t* bgra, int width, int height, int linesize, const AVSubtitleRect& rect)
{
    if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1] || width <= 0 || height <= 0)
        return;
    const int w = std::clamp(rect.w, 0, width);
    const int h = std::clamp(rect.h, 0, height);
    const int x0 = std::clamp(rect.x, 0, width - w);
    const int y0 = std::clamp(rect.y, 0, height - h);
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    for (int y = 0; y < h; y++) {
        const uint8_t* src = rect.data[0] + static_cast<ptrdiff_t>(y) * rect.linesize[0];
        uint8_t* dst = bgra + static_cast<ptrdiff_t>(y0 + y) * linesize + x0 * 4;
        for (int x = 0; x < w; x++, dst += 4) {
            const uint32_t c = palette[src[x]];
            const int a = c >> 24;
            if (!a)
                continue;
            const int rgb[3] = {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                static_cast<int>((c >> 16) & 0xFF)};  // B, G, R as laid out in BGRA
            for (int k = 0; k < 3; k++)
                dst[k] = static_cast<uint8_t>((dst[k] * (255 - a) + rgb[k] * a) / 255);
        }
    }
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
        for (IAVView* v : p->FViewList) {
            if (p->FAbortRequest.load())
                break;
            v->DrawFrame(cover);
        }
        av_frame_free(&cover);  // a header only: the bits stay with the player
    });
    // At most ten times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TAVRefreshThread::VideoRefresh()
{
    TAVPlayer* p = FPlayer;
    if (!p->HasVideo()) {
        if (p->HasAudio())
            DisplayCover();
        return;
    }
    TFrameQueue* q = p->pictq.get();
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
        if (last->serial != vp->serial)
            frame_timer = now;
        if (p->Paused())
            break;
        const double last_duration = FrameDuration(last, vp);
        const double diff = p->MasterSyncType() == clVideo ? NAN : p->vidclk.get() - p->GetMasterClock();
        const double delay = p->MasterSyncType() == clVideo
                                 ? last_duration
                                 : TargetDelay(last_duration, diff, p->max_frame_duration);
        if (now < frame_timer + delay)
            return;
        frame_timer += delay;
        if (delay > 0 && now - frame_timer > kSyncThresholdMax)
            frame_timer = now;
        {
            std::lock_guard g(q->mutex());
            if (!std::isnan(vp->pts))
                p->vidclk.set(vp->pts, vp->serial);
        }
        p->extclk.sync_to_slave(p->vidclk);
        if (q->nb_remaining() > 1) {
            TVideoFrame* next = q->peek_next();
            const double duration = FrameDuration(vp, next);
            if (!(p->FStep.load() & 2) && p->FrameDrop() && now > frame_timer + duration) {
                p->FPicturesDroppedLate++;
                q->next();
                continue;
            }
        }
        if (p->HasSubtitle())
            DropPastSubtitles();
        q->next();
        p->FShownSerial = vp->serial;
        p->PictureShown();
        break;
    }
    if (!q->rindex_shown())
        return;
    Display();
}

void TAVRefreshThread::Display()
{
    TAVPlayer* p = FPlayer;
    TVideoFrame* last = p->pictq->peek_last();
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
                } else if (AVFrame* bmp = last->bmp) {
                    BlendSubtitle(bmp->data[0], bmp->width, bmp->height, bmp->linesize[0], *r);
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
    });
}

}  // namespace vantelo
