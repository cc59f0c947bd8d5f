/*
 * Runs the player's demultiplexing loop on its own thread. A pass handles a pause change, then a
 * pending seek, then an attached picture, and goes on to stream switches and one packet read only
 * if a queue is short or a switch is pending. Requests, flags and queues live in the player and
 * are shared with other threads; the read time stamps and range flags belong to this thread. A
 * successful seek flushes the queues and hands their new serials to the exact-seek state and the
 * video decoder before new packets follow. A failed one goes back and discards what was already
 * read.
 */
#include "player/TAVReadThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"

namespace vantelo {

namespace {
// Ceiling on the three queues' Size() added together, 15,728,640. Real-time input ignores it.
constexpr int kMaxQueueSize = 15 * 1024 * 1024;
// A queue asks for data while it holds this many packets or fewer: at 5 it still asks, at 6 it
// does not.
constexpr int kMinPackets = 5;
}  // namespace

TAVReadThread::TAVReadThread(TAVPlayer* player) : FPlayer(player)
{
    // Started in the body, when all members are initialised, because Execute uses them at once.
    // The player must outlive the thread.
    thread_ = std::thread([this] { Execute(); });
}

TAVReadThread::~TAVReadThread()
{
    Join();
}

bool TAVReadThread::Done() const
{
    // Pairs with the release store in Execute: a caller that sees true also sees what the thread
    // wrote before it.
    return done_.load(std::memory_order_acquire);
}

void TAVReadThread::Join()
{
    // Lets the destructor follow an explicit Join, since joining a thread twice throws.
    if (thread_.joinable())
        thread_.join();
}

void TAVReadThread::Execute()
{
    SetThreadName("vtl-read");
    ScopedLogSink sink(FPlayer);
    // An exception that left the thread function would terminate the process, so one from the
    // decoder start or the loop is handed to the player instead.
    try {
        FPlayer->StartDecoderThreads();
        Loop();
    } catch (...) {
        FPlayer->ReportCurrentException(TAVPlayer::TPlayerThread::Read);
    }
    // Set on the normal and the exception path, and before the wake, so that the woken dispatcher
    // finds Done() true.
    done_.store(true, std::memory_order_release);
    FPlayer->dispatcher_->wake();
}

void TAVReadThread::WaitForWork()
{
    std::unique_lock g(FPlayer->continue_read_lock_);
    // Waits without a predicate: Loop tests everything again, so a spurious wake-up is harmless
    // and a missed notification costs at most 10 ms.
    FPlayer->continue_read_thread.wait_for(g, std::chrono::milliseconds(10));
}

bool TAVReadThread::InPlayRange(const AVPacket* pkt) const
{
    // The end time only tells whether a range is set; the limit compared below is the duration.
    const int64_t end = FPlayer->FEndTime.load();
    if (end == AV_NOPTS_VALUE)
        return true;
    const AVStream* st = FPlayer->FIc->streams[pkt->stream_index];
    // Falls back to the decoding time stamp; a packet with neither cannot be placed and counts as
    // in range.
    const int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE)
        return true;
    const int64_t stream_start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const int64_t start = FPlayer->FStartTime.load();
    const double start_s = start != AV_NOPTS_VALUE ? start / 1000000.0 : 0.0;
    // With a 1/90000 time base, stream start 0, range start 10 s and duration 5 s, time stamp
    // 1350000 gives 15 - 10 = 5 and is in range, while 1353000 gives about 5.03 and is out.
    // Packets before the range start come out negative and pass.
    return (ts - stream_start) * av_q2d(st->time_base) - start_s <= FPlayer->FDuration.load();
}

void TAVReadThread::PutEndMarker(bool drain)
{
    TAVPlayer* p = FPlayer;
    const bool video = p->HasVideo() && !p->FVideoQ.AbortRequest();
    const bool audio = p->HasAudio() && !p->FAudioQ.AbortRequest();
    // With both streams open only one queue gets the marker: the one that took the last packet, or
    // audio if none was noted since the previous marker.
    if (video && audio) {
        if (FLastPktType == 2)
            p->FVideoQ.PutEof();
        else
            p->FAudioQ.PutEof();
        FLastPktType = 0;
    } else if (video) {
        p->FVideoQ.PutEof();
    } else if (audio) {
        p->FAudioQ.PutEof();
    }
    if (drain) {
        // Leaving the play range: let the decoders hand out what they hold.
        if (AVStream* st = p->FVideoStream.load())
            p->FVideoQ.PutNullPacket(st->index);
        if (AVStream* st = p->FAudioStream.load())
            p->FAudioQ.PutNullPacket(st->index);
    }
}

void TAVReadThread::PerformSeek()
{
    TAVPlayer* p = FPlayer;
    int64_t target, rel;
    bool exact;
    // The request stays open until Done() at the end, which both outcomes reach.
    p->seek_req_.Peek(target, rel, exact);
    // The window stays open at the top: an upper bound taken from the duration
    // would keep inputs with a start time, or without a duration, from seeking
    // near their end.
    int64_t seek_min = rel > 0 ? target - rel + 2 : INT64_MIN;
    // Since rel is the length of the jump, target - rel is where it began. Going back 10 s to
    // 50000000 gives a maximum of 59999998, so the seek cannot land at or after its starting
    // point; seek_min does the same for forward jumps.
    int64_t seek_max = rel < 0 ? target - rel - 2 : INT64_MAX;
    // These modes make the target itself the bound on one side; an exact seek overrides them
    // below.
    if (p->FSeekPositionMode.load() == spForwardRequest)
        seek_min = target;
    else if (p->FSeekPositionMode.load() == spBackwardRequest)
        seek_max = target;
    int flags = p->FSeekMode.load() == smAnyFrame ? AVSEEK_FLAG_ANY : 0;
    if (exact) {
        // From the key frame at or before the target; the decoders drop
        // what comes before it.
        seek_min = INT64_MIN;
        seek_max = target;
        flags = 0;
    }
    // Stream -1 means the times are in AV_TIME_BASE units, microseconds.
    int ret = avformat_seek_file(p->FIc.get(), -1, seek_min, target, seek_max, flags);
    // A target before the first key frame (or a start time the index does
    // not know): from the first one.
    if (ret < 0 && exact)
        ret = avformat_seek_file(p->FIc.get(), -1, INT64_MIN, target, INT64_MAX, 0);
    if (ret >= 0) {
        // The flushes come first because the serials read further down must be those that the new
        // packets will carry.
        if (p->HasAudio()) {
            p->FAudioQ.Flush();
            p->FAudioQ.PutFlush();
        }
        if (p->FSubtitleStream.load()) {
            p->FSubtitleQ.Flush();
            p->FSubtitleQ.PutFlush();
        }
        if (p->HasVideo()) {
            p->FVideoQ.Flush();
            p->FVideoQ.PutFlush();
        }
        {
            // Before any packet of the new serials is queued.
            std::lock_guard g(p->exact_lock_);
            // Cleared for every successful seek, so an inexact one does not inherit the target of
            // an earlier exact one.
            p->exact_ = {};
            if (exact) {
                p->exact_.video_serial = p->HasVideo() ? p->FVideoQ.Serial() : -1;
                p->exact_.audio_serial = p->HasAudio() ? p->FAudioQ.Serial() : -1;
                p->exact_.seconds = target / 1000000.0;
            }
        }
        AVStream* vs = p->FVideoStream.load();
        if (exact && vs && p->viddec) {
            // Non-reference pictures before the target need no decoding,
            // except in the last second, where a seek to the end (past the
            // last picture) shows the last one.
            int64_t limit = target;
            const double duration = p->FDuration.load();
            // With a duration of 100 s and a seek base of 0, a target of 100 s gives a limit of
            // 99000000, while a target of 30 s stays 30000000.
            if (!p->FInfinite.load() && duration > 0)
                limit = std::min(limit, p->SeekBase() + static_cast<int64_t>(duration * 1000000.0) - 1000000);
            p->viddec->set_skip_before(p->FVideoQ.Serial(), av_rescale_q(limit, AV_TIME_BASE_Q, vs->time_base));
        }
        p->seek_serial_ = p->HasVideo() ? p->FVideoQ.Serial() : p->FAudioQ.Serial();
        p->extclk.set(target / 1000000.0, 0);
        // The first packet after the seek must not look like one leaving the range; an in-range
        // packet has to come before the end is marked.
        last_pkt_in_range = false;
        rereading_ = false;
    } else {
        p->Log(AV_LOG_WARNING, Format("%s: error while seeking", p->FMovie.c_str()));
        p->seek_position_ = NAN;
        ReturnToReadPosition();
    }
    // Playback can reach the end of the range again from here, so it may be marked once more.
    range_end_marked = false;
    p->seek_req_.Done();
}

// A failed seek may still have moved the input: the libraries' fallback search
// reads ahead for a key frame and can stop at the end. Going back to the key
// frame before the last packet read, and skipping what was read already,
// leaves playback where it was.
void TAVReadThread::ReturnToReadPosition()
{
    AVFormatContext* ic = FPlayer->FIc.get();
    int64_t resume = AV_NOPTS_VALUE;
    for (size_t i = 0; i < last_dts_.size() && i < ic->nb_streams; i++) {
        if (last_dts_[i] == AV_NOPTS_VALUE)
            continue;
        // Streams count in different time bases, so they are compared in microseconds. Video at
        // 900000 in 1/90000 is 10 s and audio at 470400 in 1/48000 is 9.8 s; resuming at 9800000
        // loses packets of neither.
        const int64_t ts = av_rescale_q(last_dts_[i], ic->streams[i]->time_base, AV_TIME_BASE_Q);
        if (resume == AV_NOPTS_VALUE || ts < resume)
            resume = ts;
    }
    // If this seek fails too, nothing is skipped and reading goes on from wherever the input
    // stands.
    if (resume == AV_NOPTS_VALUE || avformat_seek_file(ic, -1, INT64_MIN, resume, resume, 0) < 0)
        return;
    caught_up_.assign(last_dts_.size(), false);
    rereading_ = true;
}

// True for a packet read again after ReturnToReadPosition.
bool TAVReadThread::AlreadyRead(const AVPacket* pkt)
{
    const auto i = static_cast<size_t>(pkt->stream_index);
    // Streams can appear while reading, so the table grows with the highest index seen.
    if (i >= last_dts_.size())
        last_dts_.resize(i + 1, AV_NOPTS_VALUE);
    if (rereading_ && i < caught_up_.size() && !caught_up_[i] && last_dts_[i] != AV_NOPTS_VALUE) {
        // With 900 as the last time stamp, 897 and 900 are dropped and 903 ends the skipping for
        // this stream. A packet without a time stamp cannot be placed and is dropped as well.
        if (pkt->dts == AV_NOPTS_VALUE || pkt->dts <= last_dts_[i])
            return true;
        caught_up_[i] = true;
        // Skipping goes on while another stream with a known time stamp is still behind; streams
        // never read do not hold it up.
        rereading_ = false;
        for (size_t k = 0; k < caught_up_.size(); k++)
            if (!caught_up_[k] && last_dts_[k] != AV_NOPTS_VALUE)
                rereading_ = true;
    }
    // Skipped packets have returned above, so re-reading never moves the recorded position back.
    if (pkt->dts != AV_NOPTS_VALUE)
        last_dts_[i] = pkt->dts;
    return false;
}

void TAVReadThread::WatchPrograms(const AVFormatContext* ic)
{
    bool changed = ic->nb_programs != program_sizes_.size();
    // Stopping at a change also keeps the index valid: program_sizes_ is read only when both lists
    // have the same length.
    for (unsigned i = 0; !changed && i < ic->nb_programs; i++)
        changed = ic->programs[i]->nb_stream_indexes != program_sizes_[i];
    if (!changed)
        return;
    program_sizes_.clear();
    for (unsigned i = 0; i < ic->nb_programs; i++)
        program_sizes_.push_back(ic->programs[i]->nb_stream_indexes);
    FPlayer->SnapshotPrograms(ic);
}

void TAVReadThread::ApplyStreamSwitches()
{
    TAVPlayer* p = FPlayer;
    // The flag is cleared before the work. A negative stream index means the component is closed
    // and none is opened.
    if (p->FVideoStreamChanged.exchange(false)) {
        p->FVideoQ.Abort();
        p->CloseVideoComponent();
        if (p->FVideoStreamIndex.load() >= 0) {
            if (p->OpenVideoComponent()) {
                // Served by the next pass of Loop, so that the new decoder gets packets from
                // around the saved position rather than from where the input happens to stand.
                p->RequestSeek(static_cast<int64_t>(p->FSavedPosition.load() * 1000000.0) + p->SeekBase(), 0,
                               p->FSeekMode.load() == smExact);
                p->viddec->run();
            } else {
                p->DropStream(AVMEDIA_TYPE_VIDEO);
            }
        }
        p->FillMetadatas();
    }
    // Unlike the other two, this flag stays set until the new component is in place.
    if (p->FAudioStreamChanged.load()) {
        auto output = p->open_audio_output_;
        if (output)
            output->PauseDevice(true);
        p->FAudioQ.Abort();
        p->CloseAudioComponent();
        if (p->FAudioStreamIndex.load() >= 0) {
            if (p->OpenAudioComponent())
                p->auddec->run();
            else
                p->DropStream(AVMEDIA_TYPE_AUDIO);
        }
        p->FAudioStreamChanged = false;
        p->FillMetadatas();
        // Read again because closing and opening the component may have replaced the output paused
        // above.
        if (auto now = p->open_audio_output_)
            now->PauseDevice(false);
    }
    if (p->FSubtitleStreamChanged.exchange(false)) {
        p->FSubtitleQ.Abort();
        p->CloseSubtitleComponent();
        if (p->FSubtitleStreamIndex.load() >= 0) {
            if (p->OpenSubtitleComponent())
                p->subdec->run();
            else
                p->DropStream(AVMEDIA_TYPE_SUBTITLE);
        }
        p->FillMetadatas();
    }
}

void TAVReadThread::Loop()
{
    TAVPlayer* p = FPlayer;
    AVFormatContext* ic = p->FIc.get();
    // Lifts only the size ceiling; the packet count test in Loop still holds reading back.
    if (infinite_buffer < 0 && p->FIsRealTime)
        infinite_buffer = 1;
    const bool is_rtsp = ic->iformat && std::strcmp(ic->iformat->name, "rtsp") == 0;
    const bool is_mmsh = ic->pb && strncasecmp(ic->url ? ic->url : "", "mmsh:", 5) == 0;
    PacketPtr pkt = MakePacket();
    bool eof = false;
    for (unsigned i = 0; i < ic->nb_programs; i++)
        program_sizes_.push_back(ic->programs[i]->nb_stream_indexes);

    while (!p->FAbortRequest.load()) {
        p->FaultPoint(TAVPlayer::TPlayerThread::Read);
        const bool paused = p->FPaused.load();
        // Compared with the last state so that the input is told once per change, not on every
        // pass.
        if (paused != FLastPaused) {
            FLastPaused = paused;
            if (paused)
                p->FReadPauseReturn = av_read_pause(ic);
            else
                av_read_play(ic);
        }
        // Nothing below runs while such an input is paused, so seeks and stream switches wait
        // until it resumes.
        if (paused && (is_rtsp || is_mmsh)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (p->seek_req_.Pending()) {
            PerformSeek();
            // The seek flushed the video queue, and an attached picture with it, so it has to be
            // queued again.
            p->queue_attachments_req = true;
            eof = false;
            // While paused the refresh thread shows the new stream's first
            // picture by itself; sound alone steps.
            if (p->FPaused.load() && !(p->HasVideo() && p->FPresentPictures.load()))
                p->StepForward();
        }
        if (p->queue_attachments_req.load()) {
            AVStream* vs = p->FVideoStream.load();
            if (vs && (vs->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                PacketPtr copy = MakePacket();
                if (av_packet_ref(copy.get(), &vs->attached_pic) < 0)
                    throw EAVError("Failed to copy attached picture");
                p->FVideoQ.Put(copy.get());
                // The null packet makes the decoder hand out the single picture without waiting
                // for more input.
                p->FVideoQ.PutNullPacket(vs->index);
            }
            p->queue_attachments_req = false;
        }

        AVStream* vs = p->FVideoStream.load();
        AVStream* as = p->FAudioStream.load();
        AVStream* ss = p->FSubtitleStream.load();
        const bool allowed = infinite_buffer >= 1 ||
            p->FAudioQ.Size() + p->FVideoQ.Size() + p->FSubtitleQ.Size() <= kMaxQueueSize;
        const bool needed =
            (as && !p->FAudioQ.AbortRequest() && p->FAudioQ.NbPackets() <= kMinPackets) ||
            (vs && !p->FVideoQ.AbortRequest() && p->FVideoQ.NbPackets() <= kMinPackets &&
             !(vs->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
            (ss && !p->FSubtitleQ.AbortRequest() && p->FSubtitleQ.NbPackets() <= kMinPackets);
        // One short queue is enough to read on, if the total size allows. A pending switch passes
        // even with full queues, since it is applied just below.
        if (!(allowed && needed) && !p->StreamChangePending()) {
            WaitForWork();
            continue;
        }

        ApplyStreamSwitches();
        // The switches may have closed or replaced the streams loaded above.
        vs = p->FVideoStream.load();
        as = p->FAudioStream.load();
        ss = p->FSubtitleStream.load();

        // Non-zero just while av_read_frame runs, giving the time at which the read began.
        p->FReadTime = av_gettime_relative();
        int ret = av_read_frame(ic, pkt.get());
        p->FReadTime = 0;
        if (ret < 0) {
            // The eof flag keeps later passes at the same end from adding another marker.
            if (!eof && (ret == AVERROR_EOF || (ic->pb && avio_feof(ic->pb)))) {
                eof = true;
                // Playback already ended at the end of the play range.
                if (!range_end_marked)
                    PutEndMarker(false);
            }
            if (ic->pb && ic->pb->error) {
                // A failed read (a connection that dropped) ends the streams
                // as their end does, so the decoders drain and playback finishes.
                if (!eof && !range_end_marked)
                    PutEndMarker(false);
                if (vs)
                    p->FVideoQ.PutNullPacket(vs->index);
                p->FAudioQ.PutNullPacket(as ? as->index : -1);
                p->FSubtitleQ.PutNullPacket(ss ? ss->index : -1);
                break;
            }
            if (eof) {
                if (vs)
                    p->FVideoQ.PutNullPacket(vs->index);
                p->FAudioQ.PutNullPacket(as ? as->index : -1);
                p->FSubtitleQ.PutNullPacket(ss ? ss->index : -1);
                // The loop goes on at the end of the input, because a seek or a growing input can
                // still bring packets.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                // Neither the end nor an I/O error, so the read is tried again after a short wait.
                WaitForWork();
            }
            continue;
        }
        eof = false;
        WatchPrograms(ic);
        p->ReadIcyMetadata(ic);
        // Comes before the range test so that repeated packets touch neither the range flags nor
        // FLastPktType.
        if (AlreadyRead(pkt.get())) {
            av_packet_unref(pkt.get());
            continue;
        }
        const bool in_range = InPlayRange(pkt.get());
        // Streams cross the end of the range one after the other: the first
        // to leave it ends playback, once.
        if (last_pkt_in_range && !in_range && !range_end_marked) {
            PutEndMarker(true);
            range_end_marked = true;
        }
        last_pkt_in_range = in_range;

        if (in_range && as && pkt->stream_index == as->index && !p->FDisableAudio.load()) {
            // Only a packet the queue accepted counts as the last one, as PutEndMarker picks its
            // queue by it.
            if (p->FAudioQ.Put(pkt.get()) == 0)
                FLastPktType = 1;
        } else if (in_range && vs && pkt->stream_index == vs->index &&
                   !(vs->disposition & AV_DISPOSITION_ATTACHED_PIC) && !p->FDisableVideo.load()) {
            if (p->FVideoQ.Put(pkt.get()) == 0)
                FLastPktType = 2;
        } else if (in_range && ss && pkt->stream_index == ss->index && !p->FDisableSubtitle.load()) {
            p->FSubtitleQ.Put(pkt.get());
        } else {
            // The same packet object serves the next read, so data that no queue takes must be
            // released here.
            av_packet_unref(pkt.get());
        }
    }
    // Reached after an I/O error as well: the thread then serves no more requests, but Done()
    // stays false until the player aborts.
    while (!p->FAbortRequest.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace vantelo
