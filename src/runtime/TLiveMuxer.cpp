/*
 * Passes encoded packets from a converter to a consumer through two bounded in-memory queues. The
 * output format's write callback clones each packet, converts its times to microseconds and hands
 * it to the shared muxer, where Enqueue waits for room, queues it and raises the frame event. A
 * consumer looks at the oldest packet with GetFrame and must then call ReleasePkt, which removes
 * it and wakes waiting producers. One mutex guards the queues, settings and counters, and one
 * condition variable serves every wait.
 */
#include "runtime/TLiveMuxer.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace vantelo {

const char* const kLiveFormatName = "live";

namespace {

// How often a waiting producer asks its stop predicate.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

}  // namespace

TLiveMuxer& TLiveMuxer::Instance()
{
    static auto* muxer = new TLiveMuxer();  // outlives the converters' threads at exit
    return *muxer;
}

TLiveMuxer::~TLiveMuxer()
{
    std::unique_lock g(FMutex);
    FClosing = true;
    FCond.notify_all();
    // Waiting gives up the mutex, so blocked producers can wake, see FClosing and leave. Without
    // it the mutex and queues would be destroyed while they still use them.
    FCond.wait(g, [&] { return FWaiters == 0; });
    FH264PktList.clear();
    FWavPktList.clear();
}

int TLiveMuxer::AddPacket(bool video, const AVPacket* pkt, const std::function<bool()>& stop)
{
    if (!pkt)
        return AVERROR(EINVAL);
    PacketPtr copy(av_packet_clone(pkt));
    if (!copy)
        return AVERROR(ENOMEM);
    return Enqueue(video, std::move(copy), pkt, stop);
}

int TLiveMuxer::AddPacket(bool video, PacketPtr pkt, const std::function<bool()>& stop)
{
    if (!pkt)
        return AVERROR(EINVAL);
    // Taken before the move so that the frame event can still be given the packet, which the queue
    // owns by then.
    const AVPacket* handed = pkt.get();
    return Enqueue(video, std::move(pkt), handed, stop);
}

int TLiveMuxer::Enqueue(bool video, PacketPtr copy, const AVPacket* handed, const std::function<bool()>& stop)
{
    std::unique_lock g(FMutex);
    // Dropping a packet while inactive counts as success, so the conversion carries on.
    if (!FActive)
        return 0;
    auto& list = video ? FH264PktList : FWavPktList;
    const int limit = video ? FMaxVideoPacket : FMaxAudioPacket;
    // Clear changes the generation, which releases every producer that was already waiting, even
    // if others have refilled the queue by the time it wakes.
    const uint64_t generation = FGeneration;
    // A loop, not one wait: spurious wake-ups and other producers must not
    // push a queue past its limit.
    while (!FClosing && FGeneration == generation && list.size() >= static_cast<size_t>(limit > 0 ? limit : 1)) {
        // The predicate is asked only while the queue is full, and with the lock held, so it must
        // not call back into the muxer.
        if (stop && stop())
            return AVERROR_EXIT;
        FWaitRelease = true;
        // Nothing signals a change in the predicate's answer, so a producer that has one wakes
        // every 10 ms to ask again; one without sleeps until notified.
        ++FWaiters;
        if (stop)
            FCond.wait_for(g, kStopPoll);
        else
            FCond.wait(g);
        --FWaiters;
        if (FClosing && FWaiters == 0)
            FCond.notify_all();  // the destructor waits for the last one to leave
    }
    // ReleasePkt notifies only while this flag is set, so it must stay true as long as another
    // producer is waiting.
    FWaitRelease = FWaiters > 0;
    if (FClosing)
        return AVERROR_EXIT;
    list.push_back(std::move(copy));
    // FMutex is not recursive and is still held here, so a handler must not call the muxer's
    // locking methods.
    DoFrame(video, handed);
    return 0;
}

PacketPtr TLiveMuxer::GetFrame(bool video, const uint8_t** frame, int* frameSize, int64_t* pts, int64_t* duration)
{
    std::lock_guard g(FMutex);
    auto& list = video ? FH264PktList : FWavPktList;
    if (list.empty())
        return nullptr;
    // The front packet stays queued, so repeated calls return the same one until ReleasePkt
    // removes it.
    PacketPtr out(av_packet_clone(list.front().get()));
    if (!out)
        return nullptr;
    int skip = 0;
    // A 100-byte video packet reports 96 bytes, and a 3-byte one reports 0 rather than a negative
    // size.
    if (video)
        skip = out->size < 4 ? out->size : 4;
    if (frame)
        *frame = out->data ? out->data + skip : nullptr;
    if (frameSize)
        *frameSize = out->size - skip;
    if (pts)
        *pts = out->pts;
    if (duration)
        *duration = out->duration;
    return out;
}

void TLiveMuxer::ReleasePkt(bool video, const AVPacket* pkt)
{
    if (!pkt)
        return;
    std::lock_guard g(FMutex);
    auto& list = video ? FH264PktList : FWavPktList;
    // GetFrame hands out references to the queued data: the data pointer names
    // the queued packet (the caller's reference keeps it from being reused).
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it).get() == pkt || ((*it)->data == pkt->data && (*it)->size == pkt->size)) {
            list.erase(it);
            // Audio and video producers share one condition variable, so waking a single thread
            // could pick one whose queue is still full.
            if (FWaitRelease)
                FCond.notify_all();
            return;
        }
    }
}

void TLiveMuxer::Clear()
{
    std::lock_guard g(FMutex);
    FH264PktList.clear();
    FWavPktList.clear();
    ++FGeneration;
    FCond.notify_all();
}

size_t TLiveMuxer::Count(bool video) const
{
    std::lock_guard g(FMutex);
    return video ? FH264PktList.size() : FWavPktList.size();
}

TLiveFrameEvent TLiveMuxer::OnFrame() const
{
    std::lock_guard g(FMutex);
    return FOnFrame;
}

void TLiveMuxer::SetOnFrame(TLiveFrameEvent handler)
{
    std::lock_guard g(FMutex);
    FOnFrame = std::move(handler);
}

int TLiveMuxer::MaxAudioPacket() const
{
    std::lock_guard g(FMutex);
    return FMaxAudioPacket;
}

void TLiveMuxer::SetMaxAudioPacket(int value)
{
    std::lock_guard g(FMutex);
    FMaxAudioPacket = value;
}

int TLiveMuxer::MaxVideoPacket() const
{
    std::lock_guard g(FMutex);
    return FMaxVideoPacket;
}

void TLiveMuxer::SetMaxVideoPacket(int value)
{
    std::lock_guard g(FMutex);
    // A producer already waiting keeps the limit it read on entry; the new value counts from the
    // next packet.
    FMaxVideoPacket = value;
}

bool TLiveMuxer::Active() const
{
    std::lock_guard g(FMutex);
    return FActive;
}

void TLiveMuxer::SetActive(bool value)
{
    // Queued packets stay, and a producer already waiting still queues its packet; only later
    // calls to Enqueue see the change.
    std::lock_guard g(FMutex);
    FActive = value;
}

void TLiveMuxer::DoFrame(bool video, const AVPacket* pkt)
{
    if (FOnFrame)
        FOnFrame(this, video, pkt);
}

// --- The "live" output format ------------------------------------------------

namespace {

int64_t ToMicroseconds(int64_t value, AVRational tb)
{
    // The "no timestamp" marker is an ordinary integer to the rescaling, which would turn it into
    // a bogus time.
    if (value == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    // Rounds towards zero: 3003 ticks of 1/90000 s are 33366.67 and become 33366.
    return av_rescale_q_rnd(value, tb, AVRational{1, 1000000}, AV_ROUND_ZERO);
}

int LiveWritePacket(AVFormatContext* s, AVPacket* pkt)
{
    if (!pkt)
        return 0;
    if (pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= s->nb_streams)
        return AVERROR(EINVAL);
    const AVStream* st = s->streams[pkt->stream_index];
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    PacketPtr copy(av_packet_clone(pkt));
    if (!copy)
        return AVERROR(ENOMEM);
    copy->pts = ToMicroseconds(pkt->pts, st->time_base);
    copy->dts = ToMicroseconds(pkt->dts, st->time_base);
    copy->duration = ToMicroseconds(pkt->duration, st->time_base);
    copy->time_base = AVRational{1, 1000000};
    const AVIOInterruptCB cb = s->interrupt_callback;
    // The context's interrupt callback serves as the stop predicate, so an interrupted conversion
    // does not hang on a full queue nobody empties.
    const int ret = TLiveMuxer::Instance().AddPacket(video, std::move(copy), [cb] {
        return cb.callback && cb.callback(cb.opaque) != 0;
    });
    // A stopped conversion drops what is left and ends as stopped, not failed.
    return ret == AVERROR_EXIT ? 0 : ret;
}

AVOutputFormat MakeLiveFormat()
{
    AVOutputFormat f;
    std::memset(&f, 0, sizeof f);
    f.name = kLiveFormatName;
    f.long_name = "Live packet queue";
    f.flags = AVFMT_NOFILE | AVFMT_NOTIMESTAMPS | AVFMT_VARIABLE_FPS;
    f.audio_codec = AV_CODEC_ID_PCM_S16LE;
    f.video_codec = AV_CODEC_ID_H264;
    f.subtitle_codec = AV_CODEC_ID_NONE;
    f.write_packet = &LiveWritePacket;
    return f;
}

}  // namespace

const AVOutputFormat* LiveOutputFormat()
{
    // Format contexts keep a pointer to their output format, so it has to outlive them all. A
    // local static is also initialised once even when threads race here.
    static const AVOutputFormat format = MakeLiveFormat();
    return &format;
}

}  // namespace vantelo
