/*
 * Feeds queued ALAC packets to a demuxer as a Matroska stream built in memory. TAVAirContexts
 * pairs a number with a parameter text and a packet queue; opening that number parses the text and
 * gives an AirReader the parameters and the shared queue. The producer calls Put, then Finish or
 * Abort, while Read waits in Get, muxes one packet at a time and hands the bytes out. The two
 * sides meet only in the queue, under its lock, and the reader keeps the queue alive after its
 * entry is removed.
 */
#include "runtime/protocols/TAVAirSource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "runtime/AVError.h"

namespace vantelo {

namespace {

// Get wakes this often to ask the interrupt callback, which does not signal the queue's condition
// variable.
constexpr auto kPoll = std::chrono::milliseconds(20);

bool Interrupted(const AVIOInterruptCB& cb)
{
    return cb.callback && cb.callback(cb.opaque) != 0;
}

// The highest byte goes first: PutBE(out, 36, 4) appends 0, 0, 0, 36.
void PutBE(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads the ALAC packets of one open, muxed into Matroska in memory.
class AirReader final : public IAVByteReader {
public:
    // A throw after FOut is set leaves cleanup to it, as it is already a complete member. The
    // muxer's writer holds this object as its opaque pointer, so the reader must stay at one
    // address.
    AirReader(const TAVAirParams& p, std::shared_ptr<TAVAirPacketQueue> queue, const AVIOInterruptCB& interrupt)
        : FParams(p), FQueue(std::move(queue)), FInterrupt(interrupt)
    {
        AVFormatContext* oc = nullptr;
        if (avformat_alloc_output_context2(&oc, nullptr, "matroska", nullptr) < 0 || !oc)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        FOut.reset(oc);
        auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
        if (!buffer)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        oc->pb = avio_alloc_context(buffer, 4096, 1, this, nullptr, &AirReader::Collect, nullptr);
        if (!oc->pb) {
            av_free(buffer);
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        }
        // Bytes are handed on as they are made, so the muxer must not go back to fill in sizes.
        oc->pb->seekable = 0;
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* st = avformat_new_stream(oc, nullptr);
        if (!st)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        st->time_base = AVRational{1, 1000000};
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_ALAC;
        par->sample_rate = static_cast<int>(p.sample_rate);
        av_channel_layout_default(&par->ch_layout, static_cast<int>(p.channels));
        par->format = p.bit_depth == 8 ? AV_SAMPLE_FMT_U8 : p.bit_depth == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
        par->frame_size = static_cast<int>(p.frame_length);
        par->bits_per_coded_sample = static_cast<int>(p.bit_depth);
        const std::vector<uint8_t> config = AlacConfig(p);
        par->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        std::memcpy(par->extradata, config.data(), config.size());
        par->extradata_size = static_cast<int>(config.size());
        const int ret = avformat_write_header(oc, nullptr);
        if (ret < 0)
            throw EAVError("Can not start the air stream", ret);
        // Collect puts the header into FPending, so the first Read returns it without waiting for
        // a packet.
        avio_flush(oc->pb);
    }


    int Read(uint8_t* buf, int size) override
    {
        // Gets, muxes and collects until there are bytes to give. A finished queue adds the
        // trailer first; AVERROR_EOF comes only once those bytes are used up.
        while (FPos >= FPending.size()) {
            if (FDone)
                return AVERROR_EOF;
            FPending.clear();
            FPos = 0;
            PacketPtr pkt;
            const int got = FQueue->Get(pkt, FInterrupt);
            if (got < 0)
                return got;
            if (got == 0) {
                av_write_trailer(FOut.get());
                avio_flush(FOut->pb);
                FDone = true;
                continue;
            }
            // A limit of 0 in the parameters means the general one. A refused packet has already
            // left the queue, so the next Read goes on with the one after it.
            const uint32_t limit = FParams.max_frame_bytes ? FParams.max_frame_bytes : kAirMaxFrameBytes;
            if (pkt->size <= 0 || static_cast<uint32_t>(pkt->size) > limit || !pkt->data) {
                av_log(nullptr, AV_LOG_ERROR, "air: a packet of %d bytes, the limit is %u\n", pkt->size, limit);
                return AVERROR_INVALIDDATA;
            }
            // Arrival time, kept increasing for the muxer.
            FLastPts = std::max(av_gettime(), FLastPts + 1000);
            // Writing the header may have changed the time base, so the stamp is rescaled to what
            // the stream has now. Steps of at least 1000 µs stay apart in Matroska's milliseconds:
            // two packets at 5000000 µs become 5000 and 5001.
            AVStream* st = FOut->streams[0];
            pkt->pts = pkt->dts = av_rescale_q(FLastPts, AVRational{1, 1000000}, st->time_base);
            pkt->duration = av_rescale_q(FParams.frame_length, AVRational{1, static_cast<int>(FParams.sample_rate)},
                                         st->time_base);
            pkt->stream_index = 0;
            int ret = av_write_frame(FOut.get(), pkt.get());
            if (ret >= 0)
                ret = av_write_frame(FOut.get(), nullptr);  // close the cluster: the reader gets it now
            if (ret < 0)
                return ret;
            avio_flush(FOut->pb);
        }
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(size), FPending.size() - FPos));
        std::memcpy(buf, FPending.data() + FPos, static_cast<size_t>(n));
        FPos += static_cast<size_t>(n);
        return n;
    }

private:
    static int Collect(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<AirReader*>(opaque);
        self->FPending.insert(self->FPending.end(), buf, buf + size);
        return size;
    }

    // The context and the memory writer it was given.
    struct OutDeleter {
        void operator()(AVFormatContext* p) const
        {
            // The context does not free a writer it was given, so it is detached and released on
            // its own. The buffer is taken from pb because avio may have replaced the one it
            // started with.
            AVIOContext* pb = p->pb;
            p->pb = nullptr;
            avformat_free_context(p);
            if (pb)
                av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
    };

    TAVAirParams FParams;
    std::shared_ptr<TAVAirPacketQueue> FQueue;
    AVIOInterruptCB FInterrupt;
    std::unique_ptr<AVFormatContext, OutDeleter> FOut;
    std::vector<uint8_t> FPending;
    size_t FPos = 0;
    bool FDone = false;
    // Far below any clock value, so the first packet takes the clock's time, yet adding 1000 can
    // not overflow.
    int64_t FLastPts = INT64_MIN / 2;
};

}  // namespace

// --- The packet queue ---------------------------------------------------------

int TAVAirPacketQueue::Put(const AVPacket* pkt)
{
    if (!pkt)
        return AVERROR(EINVAL);
    PacketPtr copy(av_packet_clone(pkt));
    if (!copy)
        return AVERROR(ENOMEM);
    {
        std::lock_guard g(FLock);
        if (FFinished || FAborted)
            return AVERROR_EXIT;
        FPackets.push_back(std::move(copy));
    }
    FCond.notify_all();
    return 0;
}

// Ends the queue after what it holds: Get still delivers the waiting packets and returns 0 only
// then.
void TAVAirPacketQueue::Finish()
{
    {
        std::lock_guard g(FLock);
        FFinished = true;
    }
    FCond.notify_all();
}

// Ends the queue at once: waiting packets are dropped and Get returns AVERROR_EXIT, so the reader
// passes on an error and writes no trailer.
void TAVAirPacketQueue::Abort()
{
    {
        std::lock_guard g(FLock);
        FAborted = true;
        FPackets.clear();
    }
    FCond.notify_all();
}

// Returns 1 with a packet, 0 when a finished queue is empty, or AVERROR_EXIT. The order of the
// tests matters: an abort beats waiting packets, and packets beat both the finish and an
// interrupt. The callback runs with FLock held, so it must not call into this queue.
int TAVAirPacketQueue::Get(PacketPtr& out, const AVIOInterruptCB& interrupt)
{
    std::unique_lock g(FLock);
    for (;;) {
        if (FAborted)
            return AVERROR_EXIT;
        if (!FPackets.empty()) {
            out = std::move(FPackets.front());
            FPackets.pop_front();
            return 1;
        }
        if (FFinished)
            return 0;
        if (Interrupted(interrupt))
            return AVERROR_EXIT;
        FCond.wait_for(g, kPoll);
    }
}

size_t TAVAirPacketQueue::Size() const
{
    std::lock_guard g(FLock);
    return FPackets.size();
}

// --- The parameter record -----------------------------------------------------

int ParseAirParams(const std::string& text, TAVAirParams& out, std::string* why)
{
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return AVERROR_INVALIDDATA;
    };
    uint32_t v[12];
    size_t i = 0, n = 0;
    const size_t len = text.size();
    while (n < 12) {
        while (i < len && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= len || text[i] < '0' || text[i] > '9')
            return fail("the parameters are twelve unsigned numbers");
        uint64_t value = 0;
        while (i < len && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            // Tested after each digit, so value stays far inside uint64_t however long the number
            // is.
            if (value > UINT32_MAX)
                return fail("a parameter is out of range");
            ++i;
        }
        // A line break passes here but is skipped only after the twelfth number, so one between
        // two numbers fails on the next round.
        if (i < len && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return fail("the parameters are twelve unsigned numbers");
        v[n++] = static_cast<uint32_t>(value);
    }
    while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i != len)
        return fail("the parameters are twelve unsigned numbers");
    // Checked in a local record, so out is untouched when a test fails.
    TAVAirParams p;
    p.payload_type = v[0];
    p.frame_length = v[1];
    p.compatible_version = v[2];
    p.bit_depth = v[3];
    p.pb = v[4];
    p.mb = v[5];
    p.kb = v[6];
    p.channels = v[7];
    p.max_run = v[8];
    p.max_frame_bytes = v[9];
    p.avg_bit_rate = v[10];
    p.sample_rate = v[11];
    if (p.payload_type != 96)
        return fail("the payload type is not 96");
    if (p.frame_length < 1 || p.frame_length > 16384)
        return fail("the frame length is not 1 to 16384");
    if (p.bit_depth != 8 && p.bit_depth != 16 && p.bit_depth != 24 && p.bit_depth != 32)
        return fail("the bit depth is not 8, 16, 24 or 32");
    if (p.channels < 1 || p.channels > 8)
        return fail("the channel count is not 1 to 8");
    if (p.sample_rate < 1 || p.sample_rate > 384000)
        return fail("the sample rate is not 1 to 384000");
    if (p.max_frame_bytes > kAirMaxFrameBytes)
        return fail("the max frame bytes exceed 1 MiB");
    if (p.compatible_version > 255 || p.pb > 255 || p.mb > 255 || p.kb > 255)
        return fail("a one-byte parameter is over 255");
    if (p.max_run > 65535)
        return fail("the max run is over 65535");
    out = p;
    return 0;
}

// Builds the 36 bytes the decoder takes as extradata: size, tag and a zero word fill 12, the
// config the other 24. The compatible version and max run are written as 0 whatever the parameters
// say.
std::vector<uint8_t> AlacConfig(const TAVAirParams& p)
{
    std::vector<uint8_t> out;
    out.reserve(36);
    PutBE(out, 36, 4);
    out.insert(out.end(), {'a', 'l', 'a', 'c'});
    PutBE(out, 0, 4);
    PutBE(out, p.frame_length, 4);
    PutBE(out, 0, 1);  // compatible version
    PutBE(out, p.bit_depth, 1);
    PutBE(out, p.pb, 1);
    PutBE(out, p.mb, 1);
    PutBE(out, p.kb, 1);
    PutBE(out, p.channels, 1);
    PutBE(out, 0, 2);  // max run
    PutBE(out, p.max_frame_bytes, 4);
    PutBE(out, p.avg_bit_rate, 4);
    PutBE(out, p.sample_rate, 4);
    return out;
}

// --- Contexts -----------------------------------------------------------------

TAVAirContexts& TAVAirContexts::Global()
{
    static auto* table = new TAVAirContexts();  // outlives static destructors
    return *table;
}

int TAVAirContexts::Add(std::string params, std::shared_ptr<TAVAirPacketQueue> queue)
{
    if (!queue)
        throw EAVError("No packet queue given", AVERROR(EINVAL));
    std::lock_guard g(FLock);
    if (FNext > INT_MAX)
        throw EAVError("The air table is full", AVERROR(ENOSPC));
    // The counter goes up with each entry, so a removed handle is not given out again.
    const int handle = static_cast<int>(FNext++);
    FEntries[handle] = {std::move(params), std::move(queue)};
    return handle;
}

void TAVAirContexts::Remove(int handle)
{
    // Declared before the guard so that it is destroyed after the lock is released; the last
    // reference may free a whole queue of packets.
    std::shared_ptr<TAVAirPacketQueue> released;
    std::lock_guard g(FLock);
    auto it = FEntries.find(handle);
    if (it != FEntries.end()) {
        released = std::move(it->second.second);
        FEntries.erase(it);
    }
}

// Copies both out, so the entry may be removed while a reader still uses the queue. Two opens of
// one handle share it, and each packet goes to just one of them.
bool TAVAirContexts::Find(int handle, std::string& params, std::shared_ptr<TAVAirPacketQueue>& queue) const
{
    std::lock_guard g(FLock);
    auto it = FEntries.find(handle);
    if (it == FEntries.end())
        return false;
    params = it->second.first;
    queue = it->second.second;
    return true;
}

// --- The source ---------------------------------------------------------------

TAVInputIO TAVAirSource::OpenIO(int64_t index)
{
    TAVOpenRequest request;
    request.index = index;
    return OpenRequest(request);
}

TAVInputIO TAVAirSource::OpenRequest(const TAVOpenRequest& request)
{
    int64_t handle = request.index;
    if (request.named_form) {
        // Ten digits fit std::stoll, so it can not throw. No extension is cut off here: "7" is
        // looked up, "7.m4a" is reported as not found.
        handle = -1;
        const std::string& t = request.rest;
        if (!t.empty() && t.size() <= 10 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            handle = std::stoll(t);
    }
    std::string text;
    std::shared_ptr<TAVAirPacketQueue> queue;
    if (handle < 1 || handle > INT_MAX || !TAVAirContexts::Global().Find(static_cast<int>(handle), text, queue))
        throw EAVError(Format("Air context %s not found",
                              request.named_form ? request.rest.c_str() : std::to_string(request.index).c_str()),
                       AVERROR(ENOENT));
    TAVAirParams params;
    std::string why;
    // Add takes the text unchecked, so a bad record is first noticed here.
    if (ParseAirParams(text, params, &why) < 0)
        throw EAVError("Invalid air parameters: " + why, AVERROR_INVALIDDATA);
    TAVInputIO io = MakeReaderIO(std::make_unique<AirReader>(params, std::move(queue), request.interrupt), 32768);
    io.format = "matroska";
    return io;
}

}  // namespace vantelo
