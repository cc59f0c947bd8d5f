/*
 * Takes the place of screen and loudspeaker in tests: it empties the player's picture, sound and
 * subtitle queues on the calling thread and records what it finds. One pump takes what is ready
 * now; the timed run repeats it until a condition holds, and running to the end uses the drained
 * state as that condition.
 */
#include "support/FrameCollector.h"

#include <thread>

namespace vantelo::test {

// Takes at most one picture, one sound frame and one subtitle a round, until a round finds
// nothing. The stop condition is asked after each picture or sound frame, so nothing beyond the
// frame that met it is taken.
void FrameCollector::Pump(bool honour_pause, const std::function<bool()>& stop)
{
    dispatcher_.drain();
    for (bool more = true; more;) {
        more = false;
        if (honour_pause && player_.Paused())
            return;
        const bool hold = honour_pause && player_.StepWaitsForSound();
        // A held picture stays in its queue while sound is still taken below.
        if (TFrameQueue* q = take_pictures && !hold ? player_.PictureQueue() : nullptr) {
            if (TVideoFrame* vp = q->peek_readable(false)) {
                const AVFrame* f = player_.PresentationPicture(vp);
                // Copied before next() moves the queue on; without a picture the size is 0 and the
                // format -1.
                pictures.push_back(SeenPicture{vp->pts, vp->serial, f ? f->width : 0, f ? f->height : 0,
                                               f ? f->format : -1, f && f->data[0] ? f->data[0][0] : uint8_t(0)});
                q->next();
                if (honour_pause)
                    player_.PictureShown();
                more = true;
                if (stop && stop())
                    return;
            }
        }
        if (honour_pause && player_.Paused())
            return;
        if (TFrameQueue* q = take_samples ? player_.SampleQueue() : nullptr) {
            if (TVideoFrame* af = q->peek_readable(false)) {
                samples += af->frame->nb_samples;
                sample_rate = af->frame->sample_rate;
                sample_format = af->frame->format;
                sample_pts.push_back(af->pts);
                sample_serials.push_back(af->serial);
                q->next();
                if (honour_pause)
                    player_.AudioFrameTaken();
                more = true;
                if (stop && stop())
                    return;
            }
        }
        if (TFrameQueue* q = player_.SubtitleQueue()) {
            if (TVideoFrame* sp = q->peek_readable(false)) {
                const AVSubtitle& s = sp->sub;
                std::string text;
                // A subtitle without ASS text is recorded as an empty string, so the count stays
                // right.
                if (s.num_rects > 0 && s.rects[0]->ass)
                    text = s.rects[0]->ass;
                subtitles.push_back(text);
                q->next();
                more = true;
            }
        }
    }
}

bool FrameCollector::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                              bool honour_pause)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Pumped before the clock is looked at, so even a zero timeout collects once.
        Pump(honour_pause, pred);
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool FrameCollector::Drained()
{
    // Frames left behind an aborted queue are never handed out.
    auto empty = [](TFrameQueue* q) { return !q || q->pktq()->AbortRequest() || q->nb_remaining() == 0; };
    // Sound left in its queue matters only when samples are taken, as nothing here would empty it
    // otherwise.
    return player_.VideoFinished() && player_.AudioFinished() && empty(player_.PictureQueue()) &&
           (!take_samples || empty(player_.SampleQueue()));
}

bool FrameCollector::RunToEnd(std::chrono::milliseconds timeout)
{
    return RunUntil([this] { return Drained(); }, timeout);
}

}  // namespace vantelo::test
