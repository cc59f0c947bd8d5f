// The three decoder threads: packets -> frames -> filters -> frame queues.
#include <cmath>

extern "C" {
#include <libavutil/samplefmt.h>
}

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"

namespace vantelo {

// Passes on decode_frame's result: negative ends VideoThread, 0 means there is no picture this
// round, 1 means `frame` holds one. A picture dropped for lateness also comes back as 0, with
// `frame` emptied, so the caller simply asks again.
int TAVPlayer::GetVideoFrame(AVFrame* frame)
{
    const int got = viddec->decode_frame(frame, nullptr);
    if (got <= 0)
        return got;
    // Counts before the lateness test, so pictures dropped early are included.
    FPicturesDecoded++;
    // Against its own clock a picture is never early-late: that clock follows
    // the filtered pictures, whose times a filter (setpts) may have changed.
    if (FFrameDrop.load() && frame->pts != AV_NOPTS_VALUE && MasterSyncType() != clVideo) {
        // Seconds on the stream's clock: a pts of 180000 in a 1/90000 time base is 2.0. With the
        // master at 2.1, diff is -0.1, which is late.
        const double dpts = av_q2d(FVideoStream.load()->time_base) * frame->pts;
        const double diff = dpts - GetMasterClock();
        // Not during a start-up wait (TAVRefreshThread): the master runs on
        // there while playback waits, and would make the waiting pictures late.
        const bool started = !FPresentPictures.load() || FPrerolledSerial.load() == viddec->pkt_serial();
        // The last filter delay counts against the picture: 0.01 s early with a delay of 0.02 s
        // gives -0.01 and is dropped. A gap of 10 s or more, or a clock that is NaN, drops
        // nothing. The serials must match, because after a seek the video clock may still belong
        // to the old position. With no packet waiting the picture is kept, since nothing is queued
        // to replace it.
        if (started && !std::isnan(diff) && std::fabs(diff) < 10.0 && diff - frame_last_filter_delay < 0 &&
            viddec->pkt_serial() == vidclk.serial() && FVideoQ.NbPackets() > 0) {
            FPicturesDroppedEarly++;
            av_frame_unref(frame);
            return 0;
        }
    }
    return 1;
}

// Fills the next free slot of the picture queue and publishes it with push(), so every field must
// be set before that. On success `src` is left empty, its reference having moved into the slot; on
// -1 it still holds the picture and nothing is queued.
int TAVPlayer::QueuePicture(AVFrame* src, double pts, double duration, int64_t pos, int serial)
{
    TVideoFrame* vp = pictq->peek_writable();
    if (!vp)
        return -1;
    FSar = src->sample_aspect_ratio;
    const int w = VideoWidth();
    const int h = VideoHeight();
    if (vp->width != w || vp->height != h) {
        vp->width = w;
        vp->height = h;
    }
    av_frame_free(&vp->bmp);
    // A second reference to the same picture data, not a copy of the pixels. It must be taken
    // before av_frame_move_ref below, which empties `src`.
    vp->bmp = av_frame_clone(src);
    if (!vp->bmp)
        return -1;
    vp->pts = pts;
    vp->duration = duration;
    vp->pos = pos;
    vp->serial = serial;
    vp->generation = filter_generation_;
    av_frame_move_ref(vp->frame, src);
    pictq->push();
    return 0;
}

int TAVPlayer::PushToFilter(AVFilterContext* source, AVFrame* frame)
{
    // On success the filter source takes over the frame's reference and leaves the frame blank, so
    // a caller may reuse it at once. On an error the frame keeps its content.
    return av_buffersrc_add_frame(source, frame);
}

// Every way out of a decoder thread closes its packet queue: the read thread
// then stops queuing packets nobody takes, which would otherwise fill the
// queues to their size limit and starve the other streams. A thread that
// stopped for any reason but the queue's abort says why.
void TAVPlayer::EndDecoderThread(TAVPacketQueue& queue, TPlayerThread thread, const std::string& failure)
{
    // Read before the call to Abort() below, which would otherwise make every ending look like a
    // requested one and hide the failure.
    const bool aborted = queue.AbortRequest();
    queue.Abort();
    if (!aborted && !failure.empty())
        ReportError(thread, failure);
    WakeReader();
}

// Decodes, holds back pictures before an exact seek target, then filters and queues the rest.
// While a target is pending only the newest early picture is kept, in exact_held_, in case the
// stream ends before the target is reached.
void TAVPlayer::VideoThread()
{
    ScopedLogSink sink(this);
    // The text reported for an exit that sets nothing more precise, such as a negative result from
    // the decoder.
    std::string failure = "stopped";
    try {
        FramePtr frame = MakeFrame();
        AVStream* st = FVideoStream.load();
        const AVRational frame_rate = av_guess_frame_rate(FIc.get(), st, nullptr);
        AVRational out_rate = frame_rate;
        // No picture has format -2 (even AV_PIX_FMT_NONE is -1), so the first picture always
        // configures the filters.
        int last_w = 0, last_h = 0, last_fmt = -2;
        // Filters one decoded picture and queues what the filters give; false
        // when the thread must end (failure says why).
        auto filter_and_queue = [&](AVFrame* decoded) {
            // Reads and clears the request in one step, so a change asked for during the work
            // below stays set for the next picture.
            const bool changed_filters = FVideoFiltersChanged.exchange(false);
            if (changed_filters) {
                pictq->flush();
                // The new chain's pictures start a new timeline (setpts):
                // the refresh thread restarts its picture timer with them.
                filter_generation_++;
            }
            if (changed_filters || last_w != decoded->width || last_h != decoded->height ||
                last_fmt != decoded->format) {
                ConfigureVideoFilters(decoded);
                last_w = decoded->width;
                last_h = decoded->height;
                last_fmt = decoded->format;
                out_rate = av_buffersink_get_frame_rate(filt_out);
            }
            decoded->sample_aspect_ratio = av_guess_sample_aspect_ratio(FIc.get(), st, decoded);
            int ret = PushToFilter(filt_src, decoded);
            if (ret < 0) {
                failure = "could not hand a picture to the video filters: " + AVErrorText(ret);
                return false;
            }
            // One picture in may give none, one or several out, so the sink is read until it has
            // no more.
            while (ret >= 0) {
                frame_last_returned_time = ClockNow();
                ret = av_buffersink_get_frame_flags(filt_out, frame.get(), 0);
                if (ret < 0) {
                    // A sink that merely wants more input (EAGAIN) also lands here. Neither case
                    // is a failure, hence the reset of ret; only the end of the stream marks this
                    // serial finished.
                    if (ret == AVERROR_EOF)
                        viddec->set_finished(viddec->pkt_serial());
                    ret = 0;
                    break;
                }
                frame_last_filter_delay = ClockNow() - frame_last_returned_time;
                // GetVideoFrame subtracts this delay when judging lateness, so one long stall must
                // not make it drop the pictures that follow.
                if (std::fabs(frame_last_filter_delay) > 1.0)
                    frame_last_filter_delay = 0;
                // One picture's time from the filtered rate: 25/1 gives 0.04 s. An unknown rate
                // gives 0.
                const double duration = out_rate.num && out_rate.den ? av_q2d(AVRational{out_rate.den, out_rate.num}) : 0;
                // The filters may use another time base than the stream, so the sink's own is
                // applied here.
                const double pts = frame->pts == AV_NOPTS_VALUE
                                       ? NAN
                                       : frame->pts * av_q2d(av_buffersink_get_time_base(filt_out));
                ret = QueuePicture(frame.get(), pts, duration, frame->pkt_pos, viddec->pkt_serial());
                av_frame_unref(frame.get());
                // The packet queue has moved on to another serial, so further output of this
                // picture is outdated. ret is not negative after a successful queuing, and the
                // thread goes on.
                if (FVideoQ.Serial() != viddec->pkt_serial())
                    break;
            }
            if (ret < 0) {
                failure = "could not queue a picture";
                return false;
            }
            return true;
        };
        FramePtr decoded = MakeFrame();
        for (;;) {
            FaultPoint(TPlayerThread::VideoDecoder);
            int ret = GetVideoFrame(decoded.get());
            if (ret < 0)
                break;
            const int serial = viddec->pkt_serial();
            const double target = ExactTargetFor(true, serial);
            // A dropped picture gives 0 as well, so the end is recognised by the finished serial.
            // The buf[0] test is needed because exact_held_ can exist but be empty once a target
            // has been reached.
            if (ret == 0) {
                // Drained before the target (a seek to the end, or past it):
                // the last picture there is is shown.
                if (!std::isnan(target) && exact_held_ && exact_held_->buf[0] && exact_held_serial_ == serial &&
                    viddec->finished() == serial) {
                    ExactTargetReached(true, serial);
                    viddec->set_skip_before(-1, 0);
                    FramePtr held = std::move(exact_held_);
                    if (!filter_and_queue(held.get()))
                        break;
                }
                continue;
            }
            if (!std::isnan(target)) {
                // With a target of 5.000, a picture at 4.960 is held back and one at 4.9995 is
                // shown. A picture without a time stamp cannot be compared and counts as having
                // reached the target.
                const double pts = decoded->pts == AV_NOPTS_VALUE ? NAN : decoded->pts * av_q2d(st->time_base);
                // A millisecond's grace for time stamps rounded in the container.
                if (!std::isnan(pts) && pts < target - 0.001) {
                    if (!exact_held_)
                        exact_held_ = MakeFrame();
                    // av_frame_move_ref overwrites its destination without releasing it, so the
                    // older held picture must be let go first or it would leak.
                    av_frame_unref(exact_held_.get());
                    av_frame_move_ref(exact_held_.get(), decoded.get());
                    exact_held_serial_ = serial;
                    continue;
                }
                ExactTargetReached(true, serial);
                viddec->set_skip_before(-1, 0);
                if (exact_held_)
                    av_frame_unref(exact_held_.get());
            }
            if (!filter_and_queue(decoded.get()))
                break;
            av_frame_unref(decoded.get());
        }
    } catch (...) {
        // A filter error (a bad VideoFilters text) or a throwing hook: no more
        // pictures, the sound goes on.
        ReportCurrentException(TPlayerThread::VideoDecoder);
        // Already reported above; an empty text keeps EndDecoderThread from reporting it again.
        failure.clear();
    }
    EndDecoderThread(FVideoQ, TPlayerThread::VideoDecoder, failure);
}

namespace {
bool SameAudioFormat(AVSampleFormat fmt1, int channels1, AVSampleFormat fmt2, int channels2)
{
    // With one channel, packed and planar samples lie in memory alike, so s16 and s16p count as
    // the same and cause no reconfiguration. With two channels they differ.
    if (channels1 == 1 && channels2 == 1)
        return av_get_packed_sample_fmt(fmt1) == av_get_packed_sample_fmt(fmt2);
    return channels1 != channels2 || fmt1 != fmt2 ? false : true;
}
}  // namespace

// Returns false, with the frame emptied, when all of it lies before the exact target. Otherwise
// returns true, and the frame that contains the target is replaced by its part from the target on.
bool TAVPlayer::TrimToExactTarget(AVFrame* frame)
{
    const int serial = auddec->pkt_serial();
    const double target = ExactTargetFor(false, serial);
    if (std::isnan(target) || frame->pts == AV_NOPTS_VALUE || frame->sample_rate <= 0)
        return true;
    // The decoder gives sound times in samples.
    const int64_t first = av_rescale(static_cast<int64_t>(std::llround(target * 1000000.0)), frame->sample_rate,
                                     1000000);
    // A target of 2.0 s at 48000 Hz is sample 96000. A frame of 1024 samples at pts 94976 ends
    // exactly there and is dropped; one at 95000 ends at 96024 and goes on to be trimmed.
    if (frame->pts + frame->nb_samples <= first) {
        av_frame_unref(frame);
        return false;
    }
    ExactTargetReached(false, serial);
    // In that example 1000 samples are skipped and 24 remain. The test above guarantees at least
    // one is left. Zero or less means the frame starts at or after the target and passes whole.
    const int skip = static_cast<int>(first - frame->pts);
    if (skip <= 0)
        return true;
    FramePtr rest = MakeFrame();
    rest->format = frame->format;
    rest->sample_rate = frame->sample_rate;
    rest->nb_samples = frame->nb_samples - skip;
    if (av_channel_layout_copy(&rest->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(rest.get(), 0) < 0)
        throw EAVError("Out of memory");
    av_samples_copy(rest->extended_data, frame->extended_data, 0, skip, rest->nb_samples,
                    frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
    av_frame_copy_props(rest.get(), frame);
    // Must follow av_frame_copy_props, which copies the old pts as well. In the example the new
    // one is 96000.
    rest->pts = frame->pts + skip;
    av_frame_unref(frame);
    av_frame_move_ref(frame, rest.get());
    return true;
}

// Decodes, trims to an exact target, filters and queues sound. The same frame serves as filter
// input and output, which works because PushToFilter leaves it blank on success.
void TAVPlayer::AudioThread()
{
    ScopedLogSink sink(this);
    std::string failure = "stopped";
    try {
        FramePtr frame = MakeFrame();
        int ret = 0;
        do {
            FaultPoint(TPlayerThread::AudioDecoder);
            ret = 0;
            const int got = auddec->decode_frame(frame.get(), nullptr);
            if (got < 0)
                break;
            // `continue` jumps to the loop's condition, where ret is still 0, so the next frame is
            // decoded.
            if (got && !TrimToExactTarget(frame.get()))
                continue;
            if (got) {
                const bool changed_filters = FAudioFiltersChanged.load();
                const bool reconfigure =
                    !SameAudioFormat(static_cast<AVSampleFormat>(audio_filter_src.fmt),
                                     audio_filter_src.ch_layout.nb_channels,
                                     static_cast<AVSampleFormat>(frame->format), frame->ch_layout.nb_channels) ||
                    av_channel_layout_compare(&audio_filter_src.ch_layout, &frame->ch_layout) != 0 ||
                    audio_filter_src.freq != frame->sample_rate || changed_filters;
                if (reconfigure) {
                    // The exchange also takes in a change requested since the load above. Only a
                    // filter change discards queued sound; a new source format alone lets it play
                    // out.
                    if (FAudioFiltersChanged.exchange(false))
                        sampq->flush();
                    // Remembers the format the filters are built for. Without this each later
                    // frame would look different and rebuild them.
                    audio_filter_src.fmt = frame->format;
                    av_channel_layout_uninit(&audio_filter_src.ch_layout);
                    av_channel_layout_copy(&audio_filter_src.ch_layout, &frame->ch_layout);
                    audio_filter_src.freq = frame->sample_rate;
                    ConfigureAudioFilters(audio_tgt_valid_);
                }
                ret = PushToFilter(in_audio_filter, frame.get());
                if (ret < 0) {
                    failure = "could not hand sound to the audio filters: " + AVErrorText(ret);
                    break;
                }
                // Normally ends with EAGAIN, when the filters want more input, and the outer loop
                // treats that as a reason to go on.
                while ((ret = av_buffersink_get_frame_flags(out_audio_filter, frame.get(), 0)) >= 0) {
                    const AVRational tb = av_buffersink_get_time_base(out_audio_filter);
                    TVideoFrame* af = sampq->peek_writable();
                    if (!af) {
                        // Marks a queue that gives no slot apart from filter errors, so the thread
                        // ends without the filter failure text.
                        ret = AVERROR_EXIT;
                        break;
                    }
                    af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
                    af->pos = frame->pkt_pos;
                    af->serial = auddec->pkt_serial();
                    // 1024 samples at 48000 Hz last about 0.0213 s.
                    af->duration = static_cast<double>(frame->nb_samples) / frame->sample_rate;
                    av_frame_move_ref(af->frame, frame.get());
                    sampq->push();
                    if (FAudioQ.Serial() != auddec->pkt_serial())
                        break;
                }
                if (ret == AVERROR_EXIT)
                    break;
                if (ret == AVERROR_EOF)
                    auddec->set_finished(auddec->pkt_serial());
                // Sets only the text; the loop's condition then ends the thread on the same error.
                if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                    failure = "the audio filters failed: " + AVErrorText(ret);
            }
        } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
    } catch (...) {
        ReportCurrentException(TPlayerThread::AudioDecoder);
        failure.clear();
    }
    EndDecoderThread(FAudioQ, TPlayerThread::AudioDecoder, failure);
}

// Takes a queue slot first and decodes straight into it, with no filter stage. A round that yields
// no subtitle pushes nothing, so the unfilled slot is not published.
void TAVPlayer::SubtitleThread()
{
    ScopedLogSink sink(this);
    std::string failure = "stopped";
    try {
        for (;;) {
            FaultPoint(TPlayerThread::SubtitleDecoder);
            TVideoFrame* sp = subpq->peek_writable();
            if (!sp)
                break;
            const int got = subdec->decode_frame(nullptr, &sp->sub);
            if (got < 0)
                break;
            if (got) {
                // Subtitle times are in microseconds: 2500000 becomes 2.5 s. A missing time
                // becomes 0 here, not NAN as for pictures and sound.
                sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? sp->sub.pts / 1000000.0 : 0;
                sp->serial = subdec->pkt_serial();
                sp->width = subdec->avctx()->width;
                sp->height = subdec->avctx()->height;
                subpq->push();
            }
        }
    } catch (...) {
        ReportCurrentException(TPlayerThread::SubtitleDecoder);
        failure.clear();
    }
    EndDecoderThread(FSubtitleQ, TPlayerThread::SubtitleDecoder, failure);
}

}  // namespace vantelo
