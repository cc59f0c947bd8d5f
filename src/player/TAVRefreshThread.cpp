#include "player/TAVRefreshThread.h"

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

void TAVRefreshThread::VideoRefresh()
{
    TAVPlayer* p = FPlayer;
    if (!p->HasVideo())
        return;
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
        q->next();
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
