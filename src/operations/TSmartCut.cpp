/*
 * Cuts a section out of an H.264 file by copying the closed groups of pictures that lie wholly
 * inside it and re-encoding just the pictures at either end. PlanSmartCut reads the source's
 * packets, refuses what cannot be joined, and notes in a TSmartCutPlan where the copy starts and
 * stops and how its timestamps are spaced. RunSmartCut opens the same source again and hands it to
 * a SmartWriter, which takes video packets through the head, copy and tail in reading order. Audio
 * is decoded and encoded again throughout, so it can be trimmed to the sample. Both kinds of
 * packet go to one muxer, with times counted from the start of the section.
 */
#include "TSmartCut.h"
#include "FileNames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vantelo {

namespace {

// The deleters receive the pointer by value, while these FFmpeg functions want the address of a
// pointer to null it. Passing the address of the parameter satisfies them, and av_audio_fifo_free
// below takes the plain pointer.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
// An output context and, once opened, its file.
struct OutputCloser {
    // The file has to be closed before the context is freed, because the context holds the pointer
    // to it. When the output was not opened yet, pb is null and avio_closep does nothing.
    void operator()(AVFormatContext* c) const
    {
        if (!(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

std::string ErrorText(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// A code of 0 means there is no FFmpeg error to describe, and the message stands alone.
[[noreturn]] void Throw(const std::string& what, int code = 0)
{
    throw std::runtime_error(code ? what + ": " + ErrorText(code) : what);
}

InputPtr OpenInput(const QString& path)
{
    AVFormatContext* ic = nullptr;
    const std::string name = FileNameBytes(path);
    int err = avformat_open_input(&ic, name.c_str(), nullptr, nullptr);
    // On failure avformat_open_input frees the context itself, so it is put into the owning
    // pointer only after this test.
    if (err < 0)
        Throw("Cannot open - " + name, err);
    InputPtr owned(ic);
    err = avformat_find_stream_info(ic, nullptr);
    if (err < 0)
        Throw("Cannot read the streams of - " + name, err);
    return owned;
}

// Reads unsigned Exp-Golomb numbers from a NAL unit's payload, skipping the
// emulation-prevention bytes.
class BitReader {
public:
    // Keeps at most the first 64 unescaped bytes, enough for the ids read here, which sit near the
    // front. A 3 after two zero bytes is dropped: 00 00 03 01 is stored as 00 00 01. The zeros are
    // looked up in the raw data, not in what was stored.
    BitReader(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size && bytes_.size() < 64; ++i) {
            if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0)
                continue;
            bytes_.push_back(data[i]);
        }
    }
    int Bit()
    {
        if (pos_ >= bytes_.size() * 8)
            return -1;
        const int b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    // May move past the end; Bit then returns -1.
    void Skip(size_t bits) { pos_ += bits; }
    // Counts the zeros before the first 1, then reads as many bits after it. For 00101 there are
    // two zeros, v goes 1, 2, 5, and the result is 4. More than 31 zeros gives -1.
    long Ue()
    {
        int zeros = 0;
        for (int b = Bit(); b == 0; b = Bit())
            if (++zeros > 31)
                return -1;
        long v = 1;
        for (int i = 0; i < zeros; ++i) {
            const int b = Bit();
            if (b < 0)
                return -1;
            v = (v << 1) | b;
        }
        return v - 1;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// The parameter-set id a SPS (type 7) or PPS (type 8) NAL unit declares.
long ParameterSetId(const uint8_t* nal, size_t size)
{
    if (size < 2)
        return -1;
    // The low five bits of the first byte are the unit type, and the payload starts at the next
    // byte. In a PPS the id comes first; in a SPS three fixed bytes precede it.
    const int type = nal[0] & 0x1f;
    BitReader r(nal + 1, size - 1);
    if (type == 7)
        r.Skip(24);  // profile, constraint flags, level
    return r.Ue();
}

// What one or more packets contain. An unreadable id is stored as -1, which does no harm because
// the search for a free id starts at 1.
struct NalInfo {
    bool idr = false;
    std::set<long> sps, pps;
};

// Walks the length-prefixed NAL units of one packet; false when malformed.
bool ScanNals(const uint8_t* data, int size, int lengthSize, NalInfo& info)
{
    int pos = 0;
    while (pos + lengthSize <= size) {
        uint32_t len = 0;
        // Lengths are big-endian: the bytes 00 00 01 02 give 258.
        for (int i = 0; i < lengthSize; ++i)
            len = (len << 8) | data[pos + i];
        pos += lengthSize;
        // Compared with the bytes left before anything is read, so the unit lies inside the packet
        // and the cast to int below cannot overflow.
        if (len == 0 || len > static_cast<uint32_t>(size - pos))
            return false;
        const uint8_t* nal = data + pos;
        const int type = nal[0] & 0x1f;
        // Type 5 is a slice of an IDR picture, after which no picture refers to one before it.
        // PlanSmartCut needs this because a container's key-frame flag also covers key frames
        // without that guarantee.
        if (type == 5)
            info.idr = true;
        else if (type == 7)
            info.sps.insert(ParameterSetId(nal, len));
        else if (type == 8)
            info.pps.insert(ParameterSetId(nal, len));
        pos += static_cast<int>(len);
    }
    // One to three leftover bytes cannot hold a length, so they make the packet malformed.
    return pos == size;
}

// The ids the avcC record's own parameter sets use.
void ExtradataIds(const uint8_t* ex, int size, NalInfo& info)
{
    if (size < 7)
        return;
    // The SPS count is the low five bits of byte 5. Its sets follow, each behind a two-byte
    // length, and after them comes a full byte with the PPS count. A record cut short keeps the
    // ids found up to there.
    int pos = 5;
    for (int kind = 0; kind < 2 && pos < size; ++kind) {
        const int count = kind == 0 ? (ex[pos] & 0x1f) : ex[pos];
        ++pos;
        for (int i = 0; i < count && pos + 2 <= size; ++i) {
            const int len = (ex[pos] << 8) | ex[pos + 1];
            pos += 2;
            if (pos + len > size)
                return;
            const long id = ParameterSetId(ex + pos, static_cast<size_t>(len));
            (kind == 0 ? info.sps : info.pps).insert(id);
            pos += len;
        }
    }
}

// x264 writes start codes; the source's packets carry 4-byte lengths.
std::vector<uint8_t> AnnexBToLengthPrefixed(const uint8_t* data, int size)
{
    // Looks for three-byte start codes; the extra zero of a four-byte one is trimmed as a trailing
    // zero of the unit before. For example 00 00 00 01 67 42 00 00 01 68 becomes 00 00 00 02 67 42
    // 00 00 00 01 68. Data without a start code gives an empty result.
    std::vector<uint8_t> out;
    auto startCodeAt = [&](int i) { return i + 2 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    int i = 0;
    while (i < size && !startCodeAt(i))
        ++i;
    while (i < size) {
        const int begin = i + 3;
        int end = begin;
        while (end < size && !startCodeAt(end))
            ++end;
        int last = end;
        while (last > begin && data[last - 1] == 0)
            --last;  // trailing zeros belong to the next start code
        const uint32_t len = static_cast<uint32_t>(last - begin);
        if (len > 0) {
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(static_cast<uint8_t>(len >> s));
            out.insert(out.end(), data + begin, data + last);
        }
        i = end;
    }
    return out;
}

// Null for a profile without an x264 name; the encoder is then opened without a profile setting.
const char* X264Profile(int profile)
{
    switch (profile) {
    case FF_PROFILE_H264_BASELINE:
    case FF_PROFILE_H264_CONSTRAINED_BASELINE: return "baseline";
    case FF_PROFILE_H264_MAIN: return "main";
    case FF_PROFILE_H264_HIGH: return "high";
    case FF_PROFILE_H264_HIGH_10: return "high10";
    case FF_PROFILE_H264_HIGH_422: return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE: return "high444";
    default: return nullptr;
    }
}

bool EncoderTakes(const AVCodec* enc, AVPixelFormat fmt)
{
    // An encoder without a list does not say what it takes, so it is not refused here.
    if (!enc->pix_fmts)
        return true;
    for (const AVPixelFormat* p = enc->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == fmt)
            return true;
    return false;
}

// The plan comes in by value and goes back with what was filled in so far, so a refused plan still
// carries the bit rates and profile found before the refusal.
TSmartCutPlan NotPossible(TSmartCutPlan plan, const QString& why)
{
    plan.Possible = false;
    plan.Reason = why;
    return plan;
}

// The container's start time is in microseconds and is converted to ticks of `tb`; a file that
// does not state one counts as starting at 0.
int64_t FileStart(const AVFormatContext* ic, AVRational tb)
{
    return ic->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(ic->start_time, AV_TIME_BASE_Q, tb);
}

// One picture's length in stream ticks, rounded: 25 pictures a second on a 1/12800 clock give 512,
// and 30000/1001 on a 1/1000 clock gives 33. The average rate is preferred, and 0 means neither
// rate is known.
int64_t FrameTicks(const AVStream* st)
{
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return av_rescale_q(1, av_inv_q(rate), st->time_base);
}

}  // namespace

// `begin` and `end` are seconds from the file's start. A source that cannot be opened throws; one
// that opens but does not suit comes back with Possible false and a Reason. After the checks on
// the headers the video packets are read twice: once to find where to seek, then to list the
// groups of pictures.
TSmartCutPlan PlanSmartCut(const QString& source, double begin, double end)
{
    TSmartCutPlan plan;
    plan.Source = source;
    plan.Begin = begin;
    plan.End = end;
    InputPtr input = OpenInput(source);
    AVFormatContext* ic = input.get();

    const int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0)
        return NotPossible(plan, QStringLiteral("the file has no video"));
    plan.VideoStream = v;
    AVStream* st = ic->streams[v];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_H264)
        if (const char* name = X264Profile(par->profile))
            plan.VideoProfile = QString::fromLatin1(name);
    // The bit rates are set ahead of the refusals below so that they reach the caller in either
    // case.
    plan.VideoBitRate = par->bit_rate;
    const int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
    if (a >= 0)
        plan.AudioBitRate = ic->streams[a]->codecpar->bit_rate;
    if (par->codec_id != AV_CODEC_ID_H264)
        return NotPossible(plan, QStringLiteral("its video is %1, not H.264").arg(avcodec_get_name(par->codec_id)));
    // The demuxer's name is a comma-separated list of formats, so it is searched for a part and
    // not compared whole.
    const std::string container = ic->iformat->name;
    if (container.find("mp4") == std::string::npos && container.find("matroska") == std::string::npos)
        return NotPossible(plan, QStringLiteral("its container is neither MP4 nor Matroska"));
    // An avcC record starts with version 1, and the low two bits of byte 4 hold the length size
    // less one. The value 3 means four-byte lengths, which ScanNals is told to expect and
    // AnnexBToLengthPrefixed writes.
    if (par->extradata_size < 7 || par->extradata[0] != 1 || (par->extradata[4] & 3) != 3)
        return NotPossible(plan, QStringLiteral("its H.264 parameter sets are not stored the usual way"));
    if (par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE)
        return NotPossible(plan, QStringLiteral("its video is interlaced"));
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    // The ends share one output stream with the copied packets, so they have to be encoded in the
    // source's own pixel format.
    if (!x264 || !EncoderTakes(x264, static_cast<AVPixelFormat>(par->format)))
        return NotPossible(plan, QStringLiteral("its pixel format cannot be encoded in H.264 here"));
    // Later used as a divisor and as the spacing of computed decoding times, so it must be above
    // 0.
    const int64_t frame = FrameTicks(st);
    if (frame <= 0)
        return NotPossible(plan, QStringLiteral("its frame rate is unknown"));

    if (a >= 0) {
        // The audio is written in its own codec again, which takes both a decoder and an encoder
        // for it.
        const AVCodecID id = ic->streams[a]->codecpar->codec_id;
        if (!avcodec_find_decoder(id) || !avcodec_find_encoder(id))
            return NotPossible(plan, QStringLiteral("its audio (%1) cannot be encoded here").arg(avcodec_get_name(id)));
        plan.AudioStream = a;
    }

    const AVRational tb = st->time_base;
    // Packet times include the container's start time, but BEGIN and END do not, so it is added to
    // both.
    const int64_t start = FileStart(ic, tb);
    // The pictures shown from BEGIN, up to but not including END.
    plan.BeginTs = start + static_cast<int64_t>(std::ceil(begin / av_q2d(tb) - 1e-6));
    // Subtracting 1e-6 absorbs floating-point noise at both ends. A picture at tick 512 whose time
    // works out as 512.0000000001 would otherwise be rounded up to 513, which drops it at BEGIN or
    // lets one picture too many in at END.
    plan.EndTs = start + static_cast<int64_t>(std::ceil(end / av_q2d(tb) - 1e-6));

    // Gathers the ids from the file header and from every video packet scanned below, since a
    // stream may also carry parameter sets among its pictures.
    NalInfo ids;
    ExtradataIds(par->extradata, par->extradata_size, ids);

    // One key frame and the packets read after it, up to the next. `start` is the key frame's
    // picture time; minPts below it means pictures shown ahead of the key frame. dtsDelay is the
    // key frame's picture time less its decoding time, or -1 without a decoding time.
    struct Group {
        int64_t start, minPts, maxPts, dtsDelay;
        bool idr;
    };
    std::vector<Group> groups;
    bool beyond = false;  // the group from END on is being scanned: its leading pictures may lie before END
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = static_cast<int>(i) == v ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    PacketPtr pkt(av_packet_alloc());
    // A seek finds a key frame by its decoding time, and the key frame of an
    // open group is decoded before pictures shown ahead of it: it may show
    // after BEGIN. Step back until the first key frame read shows at or before it.
    plan.SeekTarget = plan.BeginTs;
    // Each retry steps back twice as far: 4 frames, then 8, then 16. After 12 retries, or when a
    // seek fails, the target becomes INT64_MIN, which stands for the start of the file.
    for (int tries = 0;; ++tries) {
        if (tries == 12 || av_seek_frame(ic, v, plan.SeekTarget, AVSEEK_FLAG_BACKWARD) < 0) {
            plan.SeekTarget = INT64_MIN;
            break;
        }
        int64_t key = AV_NOPTS_VALUE;
        while (key == AV_NOPTS_VALUE && av_read_frame(ic, pkt.get()) >= 0) {
            if (pkt->stream_index == v && (pkt->flags & AV_PKT_FLAG_KEY))
                key = pkt->pts;
            av_packet_unref(pkt.get());
        }
        // Also stops when the file ended without a timed key frame; the scan below then decides.
        if (key == AV_NOPTS_VALUE || key <= plan.BeginTs)
            break;
        plan.SeekTarget = std::min(plan.SeekTarget, key) - (frame << (tries + 2));
    }
    // The search has read past its target, so the position must be set again before the scan.
    if (av_seek_frame(ic, v, plan.SeekTarget, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(ic, v, INT64_MIN, AVSEEK_FLAG_BACKWARD);
    while (av_read_frame(ic, pkt.get()) >= 0) {
        // Releases the packet's data on every way out of the loop body, including `continue` and
        // `return`. The packet itself stays owned by pkt.
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> unref(pkt.get(), av_packet_unref);
        if (pkt->stream_index != v)
            continue;
        // Matroska leaves decoding times out; picture times are needed.
        if (pkt->pts == AV_NOPTS_VALUE)
            return NotPossible(plan, QStringLiteral("its video packets lack timestamps"));
        NalInfo nals;
        if (!ScanNals(pkt->data, pkt->size, 4, nals))
            return NotPossible(plan, QStringLiteral("its video packets are not stored the usual way"));
        ids.sps.insert(nals.sps.begin(), nals.sps.end());
        ids.pps.insert(nals.pps.begin(), nals.pps.end());
        // The scan runs one group past END, so that group's earliest picture is known. With key
        // frames at 0, 50, 100 and 150 and END at 80, the one at 100 sets `beyond` and the one at
        // 150 stops the loop. The first group does not set it, so at least one group precedes the
        // one at END. Packets ahead of the first key frame belong to no group and are passed over.
        if (pkt->flags & AV_PKT_FLAG_KEY) {
            if (beyond)
                break;
            beyond = pkt->pts >= plan.EndTs && !groups.empty();
            groups.push_back({pkt->pts, pkt->pts, pkt->pts, pkt->dts == AV_NOPTS_VALUE ? -1 : pkt->pts - pkt->dts,
                              nals.idr});
        } else if (!groups.empty()) {
            Group& g = groups.back();
            g.minPts = std::min(g.minPts, pkt->pts);
            g.maxPts = std::max(g.maxPts, pkt->pts);
        }
    }
    if (groups.empty())
        return NotPossible(plan, QStringLiteral("no key frame was found before the section"));
    plan.SeekTs = groups.front().start;

    // The copy starts at the first key frame shown at or after BEGIN. With key frames at 0, 50 and
    // 100, one tick a picture, BEGIN 20 and END 120, `first` is the group at 50 and `last` stops
    // at the group at 100. Pictures 50 to 99 are copied; 20 to 49 and 100 to 119 are encoded.
    size_t first = 0;
    while (first < groups.size() && groups[first].start < plan.BeginTs)
        ++first;
    size_t last = first;  // one past the last group wholly inside
    while (last < groups.size() && groups[last].maxPts < plan.EndTs)
        ++last;
    // The tail is decoded from the key frame ending the copy. A group that is
    // not closed there shows pictures before its key frame that need the
    // group before it, so that group is re-encoded with the tail instead.
    auto leadsIn = [&](const Group& g) {
        // Leading pictures that all show at or after END do not matter, as none of them is wanted.
        return !g.idr || (g.minPts < g.start && g.minPts < plan.EndTs);
    };
    // Stepping back makes another group the start of the tail, so the test is repeated for that
    // one.
    while (last > first && last < groups.size() && leadsIn(groups[last]))
        --last;
    plan.ReorderFrames = std::max(0, par->video_delay);
    plan.FrameTicks = frame;
    for (size_t i = first; i < last; ++i)
        if (!groups[i].idr || groups[i].minPts < groups[i].start) {
            // Open groups cannot be copied alone: the whole section is encoded.
            plan.NoCopyReason = QStringLiteral("its groups of pictures are open");
            last = first;
        }
    if (last > first) {
        plan.CopyFrom = groups[first].start;
        // -1 means no group follows, and the copy runs to the end of the file.
        plan.CopyTo = last < groups.size() ? groups[last].start : -1;
        // The re-encoded ends use the same distance between picture and decoding time, so that
        // decoding times run on across the joins. Without decoding times in the source it is
        // computed: a reorder depth of 2 at 512 ticks a picture gives 1024.
        plan.DtsDelay = groups[first].dtsDelay >= 0 ? groups[first].dtsDelay : plan.ReorderFrames * frame;
        // The ends may reorder no deeper than the copied packets' timestamps allow.
        plan.ReorderFrames = std::min<int64_t>(plan.ReorderFrames, plan.DtsDelay / frame);
        plan.CopiedGroups = static_cast<int>(last - first);
        // With no group after the copy, it ends one picture length after the last picture shown.
        const int64_t to = plan.CopyTo >= 0 ? plan.CopyTo : groups[last - 1].maxPts + frame;
        plan.CopiedSeconds = (to - plan.CopyFrom) * av_q2d(tb);
    } else {
        plan.DtsDelay = plan.ReorderFrames * frame;
    }
    // The ends bring their own SPS and PPS under one shared id, which must be unused in both sets.
    // With an id the source uses, an end's sets would replace the source's and the copied pictures
    // would be decoded with the wrong parameters. Ids up to 31 are tried because a SPS id goes no
    // higher.
    plan.ParameterSetId = -1;
    for (int id = 1; id < 32 && plan.ParameterSetId < 0; ++id)
        if (!ids.sps.count(id) && !ids.pps.count(id))
            plan.ParameterSetId = id;
    if (plan.ParameterSetId < 0)
        return NotPossible(plan, QStringLiteral("it uses every H.264 parameter-set id"));
    plan.Possible = true;
    return plan;
}

namespace {

// One output file being written: the muxer and its streams.
class SmartWriter {
public:
    // Keeps a reference to the plan and the bare input pointer, so both must outlive the writer.
    SmartWriter(const TSmartCutPlan& plan, AVFormatContext* ic, const QString& output);
    ~SmartWriter();
    bool Run(const std::function<bool()>& stop, const std::function<void(double)>& progress);

private:
    // Moves forward only. Without anything to copy it goes from Head straight to Done, and a copy
    // that runs to the end of the file stays in Copy.
    enum class Phase { Head, Copy, Tail, Done };

    void OpenVideoEncoder();
    void VideoPacket(AVPacket* pkt);
    void DecodeVideo(AVPacket* pkt);  // null: drain
    void EndPart();
    void EncodeFrame(AVFrame* frame);  // null: flush
    void WritePart();
    void WriteVideo(AVPacket* pkt);
    void WriteGroup();
    void AudioPacket(AVPacket* pkt);  // null: drain
    void AudioFrame(AVFrame* frame);
    void QueueSilence(int64_t samples);
    void EncodeAudio(bool flush);
    void WriteAudio(AVPacket* pkt);

    const TSmartCutPlan& plan_;
    AVFormatContext* ic_;
    OutputPtr oc_;
    std::string output_;
    AVStream* ist_;
    AVStream* ost_ = nullptr;
    AVStream* iast_ = nullptr;
    AVStream* oast_ = nullptr;
    CodecPtr vdec_, venc_, adec_, aenc_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    // Scratch objects shared by the video and audio paths. Each user releases the contents before
    // the next one fills them.
    PacketPtr outPkt_{av_packet_alloc()};
    FramePtr frame_{av_frame_alloc()};
    Phase phase_ = Phase::Head;
    std::vector<AVPacket*> part_;  // encoded packets of the current end, in decode order
    std::vector<AVPacket*> group_; // copied packets of the current group
    // The last decoding time written, in the source's time base; INT64_MIN before the first
    // packet.
    int64_t lastDts_ = INT64_MIN;
    bool headerWritten_ = false;
    int64_t written_ = 0;  // packets in the file
    // True until an audio stream is set up, so that Run does not wait for sound that is not there.
    bool audioDone_ = true;
    // Counted in samples at the encoder's rate: the section's length, the samples placed in the
    // FIFO with silence included, and those sent to the encoder. audioQueued_ is therefore also
    // the position of the next sample expected.
    int64_t audioWanted_ = 0, audioQueued_ = 0, audioSent_ = 0;
    double beginSeconds_ = 0;  // BEGIN on the file's clock
};

SmartWriter::SmartWriter(const TSmartCutPlan& plan, AVFormatContext* ic, const QString& output)
    : plan_(plan), ic_(ic), output_(FileNameBytes(output)), ist_(ic->streams[plan.VideoStream])
{
    AVFormatContext* oc = nullptr;
    int err = avformat_alloc_output_context2(&oc, nullptr, nullptr, output_.c_str());
    if (err < 0 || !oc)
        Throw("Cannot choose a container for - " + output_, err);
    oc_.reset(oc);

    const AVCodec* vdec = avcodec_find_decoder(ist_->codecpar->codec_id);
    vdec_.reset(avcodec_alloc_context3(vdec));
    avcodec_parameters_to_context(vdec_.get(), ist_->codecpar);
    vdec_->pkt_timebase = ist_->time_base;
    vdec_->thread_count = 0;
    if ((err = avcodec_open2(vdec_.get(), vdec, nullptr)) < 0)
        Throw("Cannot open the video decoder", err);

    // The output header takes over the source's parameter sets, which the copied packets need. The
    // tag is cleared because one from the source's container may not be valid in the output's, and
    // the muxer then picks its own.
    ost_ = avformat_new_stream(oc_.get(), nullptr);
    avcodec_parameters_copy(ost_->codecpar, ist_->codecpar);
    ost_->codecpar->codec_tag = 0;
    ost_->time_base = ist_->time_base;
    ost_->avg_frame_rate = ist_->avg_frame_rate;
    ost_->sample_aspect_ratio = ist_->sample_aspect_ratio;

    beginSeconds_ = plan.Begin + (ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time / double(AV_TIME_BASE));
    if (plan.AudioStream >= 0) {
        iast_ = ic->streams[plan.AudioStream];
        const AVCodec* adec = avcodec_find_decoder(iast_->codecpar->codec_id);
        const AVCodec* aenc = avcodec_find_encoder(iast_->codecpar->codec_id);
        adec_.reset(avcodec_alloc_context3(adec));
        avcodec_parameters_to_context(adec_.get(), iast_->codecpar);
        adec_->pkt_timebase = iast_->time_base;
        if ((err = avcodec_open2(adec_.get(), adec, nullptr)) < 0)
            Throw("Cannot open the audio decoder", err);
        aenc_.reset(avcodec_alloc_context3(aenc));
        aenc_->sample_rate = adec_->sample_rate;
        av_channel_layout_copy(&aenc_->ch_layout, &adec_->ch_layout);
        // Starts with the encoder's first format and switches to the decoder's when the encoder
        // lists it.
        aenc_->sample_fmt = aenc->sample_fmts ? aenc->sample_fmts[0] : adec_->sample_fmt;
        if (aenc->sample_fmts)
            for (const AVSampleFormat* f = aenc->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == adec_->sample_fmt)
                    aenc_->sample_fmt = *f;
        aenc_->bit_rate = iast_->codecpar->bit_rate > 0 ? iast_->codecpar->bit_rate : 128000;
        aenc_->time_base = AVRational{1, aenc_->sample_rate};
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER)
            aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((err = avcodec_open2(aenc_.get(), aenc, nullptr)) < 0)
            Throw("Cannot open the audio encoder", err);
        oast_ = avformat_new_stream(oc_.get(), nullptr);
        avcodec_parameters_from_context(oast_->codecpar, aenc_.get());
        oast_->time_base = aenc_->time_base;
        SwrContext* swr = nullptr;
        // Rate and channel layout are the same on both sides and only the sample format may
        // change, so as many samples come out as go in. AudioFrame relies on that when it counts.
        if ((err = swr_alloc_set_opts2(&swr, &aenc_->ch_layout, aenc_->sample_fmt, aenc_->sample_rate,
                                       &adec_->ch_layout, adec_->sample_fmt, adec_->sample_rate, 0, nullptr)) < 0 ||
            (err = swr_init(swr)) < 0) {
            swr_free(&swr);
            Throw("Cannot convert the audio samples", err);
        }
        swr_.reset(swr);
        fifo_.reset(av_audio_fifo_alloc(aenc_->sample_fmt, aenc_->ch_layout.nb_channels, 4096));
        // A section of 2.5 seconds at 48000 Hz wants 120000 samples.
        audioWanted_ = std::llround((plan.End - plan.Begin) * aenc_->sample_rate);
        audioDone_ = audioWanted_ <= 0;
    }

    // Opened after the decoders and the audio encoder, so a failure in setting those up leaves a
    // file already at this path untouched.
    if (!(oc_->oformat->flags & AVFMT_NOFILE) && (err = avio_open(&oc_->pb, output_.c_str(), AVIO_FLAG_WRITE)) < 0)
        Throw("Cannot write - " + output_, err);
    // The muxer may replace the streams' time bases here, which is why packets are rescaled when
    // they are written.
    if ((err = avformat_write_header(oc_.get(), nullptr)) < 0)
        Throw("Cannot write the header of - " + output_, err);
    headerWritten_ = true;
}

// Frees what is still held when a stop or an exception ends the run early.
SmartWriter::~SmartWriter()
{
    for (AVPacket* p : part_)
        av_packet_free(&p);
    for (AVPacket* p : group_)
        av_packet_free(&p);
}

// Opened when the first picture of an end arrives, and anew for the other end. Size, pixel format,
// colour and level follow the source so that the ends match the copied part.
void SmartWriter::OpenVideoEncoder()
{
    const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
    const AVCodecParameters* par = ist_->codecpar;
    venc_.reset(avcodec_alloc_context3(enc));
    AVCodecContext* c = venc_.get();
    c->width = par->width;
    c->height = par->height;
    c->pix_fmt = static_cast<AVPixelFormat>(par->format);
    c->sample_aspect_ratio = par->sample_aspect_ratio;
    c->time_base = ist_->time_base;
    c->framerate = ist_->avg_frame_rate.num > 0 ? ist_->avg_frame_rate : ist_->r_frame_rate;
    c->color_range = par->color_range;
    c->color_primaries = par->color_primaries;
    c->color_trc = par->color_trc;
    c->colorspace = par->color_space;
    c->chroma_sample_location = par->chroma_location;
    c->level = par->level;
    c->gop_size = 100000;  // one key frame, at the start of the end
    // Keeps the encoder within the reorder depth of the copy. Depth 0 allows no B-frames. Depth 1
    // allows two, with the pyramid switched off below, since a B-frame used as a reference needs a
    // second picture of delay. Deeper sources get three.
    c->max_b_frames = plan_.ReorderFrames == 0 ? 0 : (plan_.ReorderFrames == 1 ? 2 : 3);
    c->thread_count = 0;
    AVDictionary* raw = nullptr;
    if (const char* profile = X264Profile(par->profile))
        av_dict_set(&raw, "profile", profile, 0);
    av_dict_set(&raw, "crf", "18", 0);
    if (plan_.ReorderFrames == 1)
        av_dict_set(&raw, "b-pyramid", "none", 0);
    // Own parameter-set ids, repeated in-band before the key frame.
    const std::string params = "sps-id=" + std::to_string(plan_.ParameterSetId) + ":repeat-headers=1:annexb=1";
    av_dict_set(&raw, "x264-params", params.c_str(), 0);
    std::unique_ptr<AVDictionary, DictFree> opts(raw);
    // avcodec_open2 frees the dictionary it is given and puts back one with the options it did not
    // use. Ownership is let go for the call, and the result is freed whether it succeeded or not.
    AVDictionary* o = opts.release();
    const int err = avcodec_open2(c, enc, &o);
    av_dict_free(&o);
    if (err < 0)
        Throw("Cannot open the H.264 encoder with the source's parameters", err);
}

// Takes the video packets in decoding order. The tests below depend on their sequence, since one
// key frame can end the head, finish a copied group or begin the tail.
void SmartWriter::VideoPacket(AVPacket* pkt)
{
    const bool key = pkt->flags & AV_PKT_FLAG_KEY;
    // EndPart runs while the phase is still Head, so the head is written ahead of the first copied
    // packet and pictures drained from the decoder are still held to the head's limit.
    if (phase_ == Phase::Head && key && plan_.CopyFrom >= 0 && pkt->pts == plan_.CopyFrom) {
        EndPart();
        phase_ = Phase::Copy;
    }
    // Writes the group before this key frame, and must come before the change to Tail or the last
    // copied group would stay behind. At the first copied key frame there is nothing to write yet.
    if (phase_ == Phase::Copy && key)
        WriteGroup();
    // This key frame is not copied but goes on to DecodeVideo below, where it starts the tail's
    // decoding.
    if (phase_ == Phase::Copy && key && plan_.CopyTo >= 0 && pkt->pts == plan_.CopyTo)
        phase_ = Phase::Tail;
    if (phase_ == Phase::Copy) {
        // Run releases its packet after each call, so the group keeps a reference of its own.
        group_.push_back(av_packet_clone(pkt));
        if (!group_.back())
            Throw("Out of memory");
        return;
    }
    if (phase_ == Phase::Done)
        return;
    // A packet decoded from END on can only show pictures from END on; without
    // a decoding time, the source's reorder depth bounds it.
    const int64_t decodedAt = pkt->dts != AV_NOPTS_VALUE ? pkt->dts
                              : pkt->pts != AV_NOPTS_VALUE
                                  ? pkt->pts - (plan_.ReorderFrames + 2) * plan_.FrameTicks
                                  : INT64_MIN;
    // At depth 2 and 512 ticks a picture, a packet without a decoding time shown at 10240 counts
    // as decoded at 8192. One without either time is decoded.
    if (decodedAt >= plan_.EndTs) {
        EndPart();
        phase_ = Phase::Done;
        return;
    }
    DecodeVideo(pkt);
}

// Decodes from a key frame on but encodes only what shows inside the section; earlier pictures are
// decoded because later ones refer to them. An end-of-file answer just means the decoder is
// already drained.
void SmartWriter::DecodeVideo(AVPacket* pkt)
{
    int err = avcodec_send_packet(vdec_.get(), pkt);
    if (err < 0 && err != AVERROR_EOF)
        Throw("Cannot decode the video", err);
    while ((err = avcodec_receive_frame(vdec_.get(), frame_.get())) >= 0) {
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> unref(frame_.get(), av_frame_unref);
        const int64_t t = frame_->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE || t < plan_.BeginTs || t >= plan_.EndTs)
            continue;
        // Pictures from CopyFrom on come with the copied packets and would otherwise appear twice.
        if (plan_.CopyFrom >= 0 && phase_ == Phase::Head && t >= plan_.CopyFrom)
            continue;
        if (!venc_)
            OpenVideoEncoder();
        // Times count from BEGIN, as WriteGroup makes them for copied packets.
        frame_->pts = t - plan_.BeginTs;
        // The decoded picture still carries the source's type, which the encoder would take as a
        // request; cleared, the encoder chooses.
        frame_->pict_type = AV_PICTURE_TYPE_NONE;
        EncodeFrame(frame_.get());
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        Throw("Cannot decode the video", err);
}

// Collects the packets in part_ without writing them, because WritePart needs the picture times of
// the whole end to compute decoding times. The encoder's own decoding times are not carried over.
void SmartWriter::EncodeFrame(AVFrame* frame)
{
    int err = avcodec_send_frame(venc_.get(), frame);
    if (err < 0)
        Throw("Cannot encode the video", err);
    while ((err = avcodec_receive_packet(venc_.get(), outPkt_.get())) >= 0) {
        std::vector<uint8_t> data = AnnexBToLengthPrefixed(outPkt_->data, outPkt_->size);
        AVPacket* p = av_packet_alloc();
        if (av_new_packet(p, static_cast<int>(data.size())) < 0) {
            av_packet_free(&p);
            Throw("Out of memory");
        }
        std::memcpy(p->data, data.data(), data.size());
        p->pts = outPkt_->pts;
        p->flags = outPkt_->flags;
        p->duration = outPkt_->duration;
        part_.push_back(p);
        av_packet_unref(outPkt_.get());
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        Throw("Cannot encode the video", err);
}

// Finishes the head or the tail. Flushing the decoder after draining it lets it accept packets
// again, and dropping the encoder gives the next end a fresh one that opens with a key frame. An
// end in which no picture was shown has no encoder and writes nothing.
void SmartWriter::EndPart()
{
    DecodeVideo(nullptr);
    avcodec_flush_buffers(vdec_.get());
    if (!venc_)
        return;
    EncodeFrame(nullptr);
    WritePart();
    venc_.reset();
}

void SmartWriter::WritePart()
{
    // Decoding times as the source spaces them: the n-th smallest picture time
    // less the source's delay, so the copied packets continue them in order.
    std::vector<int64_t> times;
    for (AVPacket* p : part_)
        times.push_back(p->pts);
    // With picture times 0, 1536, 512, 1024 in decoding order and a delay of 1024, the decoding
    // times become -1024, -512, 0, 512. None is later than its own picture time.
    std::sort(times.begin(), times.end());
    for (size_t i = 0; i < part_.size(); ++i) {
        AVPacket* p = part_[i];
        p->dts = times[i] - plan_.DtsDelay;
        WriteVideo(p);
        av_packet_free(&p);
    }
    part_.clear();
}

void SmartWriter::WriteGroup()
{
    // The source's decoding times where it has them all; otherwise (Matroska)
    // spaced like the re-encoded ends.
    bool complete = true;
    // A single missing decoding time switches the whole group to computed ones, so the two kinds
    // are not mixed within it.
    std::vector<int64_t> times;
    for (AVPacket* p : group_) {
        complete = complete && p->dts != AV_NOPTS_VALUE;
        times.push_back(p->pts);
    }
    std::sort(times.begin(), times.end());
    for (size_t i = 0; i < group_.size(); ++i) {
        AVPacket* p = group_[i];
        // Copied packets are still on the source's clock, and BeginTs is taken off both times
        // here. With BeginTs 12800, a key frame at 25600 is written at 12800.
        p->dts = (complete ? p->dts : times[i] - plan_.DtsDelay) - plan_.BeginTs;
        p->pts -= plan_.BeginTs;
        WriteVideo(p);
        av_packet_free(&p);
    }
    group_.clear();
}

void SmartWriter::WriteVideo(AVPacket* pkt)
{
    // The muxer needs rising decoding times and no picture shown before it is decoded. After a
    // last time of 5120, a packet with both times at 5120 gets 5121 for both. This is done before
    // rescaling, so lastDts_ stays in the source's ticks.
    if (pkt->dts != AV_NOPTS_VALUE) {
        if (lastDts_ != INT64_MIN && pkt->dts <= lastDts_)
            pkt->dts = lastDts_ + 1;
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts)
            pkt->pts = pkt->dts;
        lastDts_ = pkt->dts;
    }
    pkt->stream_index = ost_->index;
    pkt->pos = -1;
    av_packet_rescale_ts(pkt, ist_->time_base, ost_->time_base);
    // The muxer takes over the packet's data and leaves the packet blank; the caller still frees
    // the empty packet.
    const int err = av_interleaved_write_frame(oc_.get(), pkt);
    if (err < 0)
        Throw("Cannot write - " + output_, err);
    ++written_;
}

// A damaged packet is skipped instead of ending the cut. A null packet drains the decoder at the
// end of the file.
void SmartWriter::AudioPacket(AVPacket* pkt)
{
    if (audioDone_)
        return;
    int err = avcodec_send_packet(adec_.get(), pkt);
    if (err < 0 && err != AVERROR_EOF && err != AVERROR_INVALIDDATA)
        Throw("Cannot decode the audio", err);
    while ((err = avcodec_receive_frame(adec_.get(), frame_.get())) >= 0) {
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> unref(frame_.get(), av_frame_unref);
        AudioFrame(frame_.get());
        if (audioDone_)
            return;
    }
    if (!pkt && !audioDone_) {
        // The file ended before the section did: what there is, is kept.
        EncodeAudio(true);
        audioDone_ = true;
    }
}

// Places one decoded frame on the section's line of samples: the part before BEGIN or already
// queued is dropped, a gap is filled with silence, and the part past END is cut off.
void SmartWriter::AudioFrame(AVFrame* frame)
{
    const int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        return;
    const int rate = aenc_->sample_rate;
    // Where this frame's first sample lies, counted from BEGIN.
    int64_t at = std::llround((ts * av_q2d(iast_->time_base) - beginSeconds_) * rate);
    // 64 samples are about 1.3 ms at 48000 Hz. The first frame is not shifted, since nothing is
    // queued yet that it would have to follow.
    if (audioQueued_ > 0 && std::llabs(at - audioQueued_) < 64)
        at = audioQueued_;  // small timestamp jitter: keep the samples contiguous
    // Sound that starts after BEGIN, or after a gap, keeps its time: silence first.
    if (at > audioQueued_) {
        // Sound that starts half a second after BEGIN at 48000 Hz gets 24000 samples of silence.
        // Capping at audioWanted_ keeps a frame that lies past END from making the section longer.
        QueueSilence(std::min(at, audioWanted_) - audioQueued_);
        if (audioQueued_ >= audioWanted_) {
            EncodeAudio(true);
            audioDone_ = true;
            return;
        }
    }
    // A frame of 1024 samples that starts 300 before BEGIN has `at` = -300, so 300 are skipped and
    // 724 remain.
    const int64_t skip = std::max<int64_t>(0, std::max(-at, audioQueued_ - at));
    if (skip >= frame->nb_samples)
        return;
    const int64_t take = std::min<int64_t>(frame->nb_samples - skip, audioWanted_ - audioQueued_);
    if (take <= 0)
        return;
    // Planar audio has one buffer per channel, each moved on by `skip` samples. Packed audio has a
    // single buffer with the channels interleaved, so the step is multiplied by their number.
    std::vector<uint8_t*> planes(frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1);
    const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
    for (size_t c = 0; c < planes.size(); ++c)
        planes[c] = planar ? frame->extended_data[c] + skip * bps
                           : frame->extended_data[0] + skip * bps * static_cast<int64_t>(planes.size());
    uint8_t** converted = nullptr;
    int lines = 0;
    if (av_samples_alloc_array_and_samples(&converted, &lines, aenc_->ch_layout.nb_channels, static_cast<int>(take),
                                           aenc_->sample_fmt, 0) < 0)
        Throw("Out of memory");
    const int n = swr_convert(swr_.get(), converted, static_cast<int>(take),
                              const_cast<const uint8_t**>(planes.data()), static_cast<int>(take));
    if (n > 0)
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted), n);
    // The samples are one block that the first pointer refers to, and the array of pointers is
    // separate. Both are freed before the error test so that a failed conversion does not leak
    // them.
    av_freep(&converted[0]);
    av_freep(&converted);
    if (n < 0)
        Throw("Cannot convert the audio samples", n);
    audioQueued_ += take;
    // The frame that completes the section also flushes the encoder.
    EncodeAudio(audioQueued_ >= audioWanted_);
    if (audioQueued_ >= audioWanted_)
        audioDone_ = true;
}

// Works in blocks of at most 4096 and encodes after each, so a long gap does not pile up in the
// FIFO. 10000 samples go in as 4096, 4096 and 1808.
void SmartWriter::QueueSilence(int64_t samples)
{
    const int channels = aenc_->ch_layout.nb_channels;
    while (samples > 0) {
        const int n = static_cast<int>(std::min<int64_t>(samples, 4096));
        uint8_t** silence = nullptr;
        int lines = 0;
        if (av_samples_alloc_array_and_samples(&silence, &lines, channels, n, aenc_->sample_fmt, 0) < 0)
            Throw("Out of memory");
        av_samples_set_silence(silence, 0, n, channels, aenc_->sample_fmt);
        const int written = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(silence), n);
        av_freep(&silence[0]);
        av_freep(&silence);
        if (written < n)
            Throw("Out of memory");
        audioQueued_ += n;
        samples -= n;
        EncodeAudio(false);
    }
}

// Sends full frames and leaves the rest queued, because an encoder with a fixed frame size accepts
// a short frame only as the last. With 2500 samples and a size of 1024, two frames go out and 452
// samples wait for more sound or the flush. After a flush the encoder accepts no more input, so
// each caller that flushes sets audioDone_.
void SmartWriter::EncodeAudio(bool flush)
{
    // A frame size of 0 means the encoder takes any length, and 1024 is used.
    const int size = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= size || (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
        FramePtr f(av_frame_alloc());
        f->nb_samples = std::min(size, av_audio_fifo_size(fifo_.get()));
        f->format = aenc_->sample_fmt;
        f->sample_rate = aenc_->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &aenc_->ch_layout);
        if (av_frame_get_buffer(f.get(), 0) < 0)
            Throw("Out of memory");
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), f->nb_samples);
        // The encoder's time base is one sample, so the running count is the timestamp.
        f->pts = audioSent_;
        audioSent_ += f->nb_samples;
        int err = avcodec_send_frame(aenc_.get(), f.get());
        if (err < 0)
            Throw("Cannot encode the audio", err);
        while (avcodec_receive_packet(aenc_.get(), outPkt_.get()) >= 0)
            WriteAudio(outPkt_.get());
    }
    if (flush) {
        avcodec_send_frame(aenc_.get(), nullptr);
        while (avcodec_receive_packet(aenc_.get(), outPkt_.get()) >= 0)
            WriteAudio(outPkt_.get());
    }
}

void SmartWriter::WriteAudio(AVPacket* pkt)
{
    pkt->stream_index = oast_->index;
    av_packet_rescale_ts(pkt, aenc_->time_base, oast_->time_base);
    const int err = av_interleaved_write_frame(oc_.get(), pkt);
    if (err < 0)
        Throw("Cannot write - " + output_, err);
    ++written_;
}

// Returns false when stopped, which happens before the trailer is written and so leaves the output
// unfinished. Errors are thrown.
bool SmartWriter::Run(const std::function<bool()>& stop, const std::function<void(double)>& progress)
{
    for (unsigned i = 0; i < ic_->nb_streams; ++i)
        ic_->streams[i]->discard =
            (static_cast<int>(i) == plan_.VideoStream || static_cast<int>(i) == plan_.AudioStream) ? AVDISCARD_DEFAULT
                                                                                                  : AVDISCARD_ALL;
    int err = av_seek_frame(ic_, plan_.VideoStream, plan_.SeekTarget, AVSEEK_FLAG_BACKWARD);
    // A failed seek to INT64_MIN is accepted, as the input was just opened and reads from its
    // start anyway.
    if (err < 0 && plan_.SeekTarget != INT64_MIN)
        Throw("Cannot seek in - " + FileNameBytes(plan_.Source), err);
    PacketPtr pkt(av_packet_alloc());
    // At least 1, so the progress division cannot be by zero.
    const double span = std::max<int64_t>(1, plan_.EndTs - plan_.SeekTs);
    // Sound and pictures for the same moment may lie apart in the file, so reading goes on until
    // both have reached END.
    while (phase_ != Phase::Done || !audioDone_) {
        if (stop && stop())
            return false;
        err = av_read_frame(ic_, pkt.get());
        if (err == AVERROR_EOF)
            break;
        if (err < 0)
            Throw("Cannot read - " + FileNameBytes(plan_.Source), err);
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> unref(pkt.get(), av_packet_unref);
        if (pkt->stream_index == plan_.VideoStream) {
            // Decoding times rise in reading order, while picture times jump back and forth and
            // are used just as a substitute.
            const int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            if (progress && t != AV_NOPTS_VALUE)
                progress(std::clamp((t - plan_.SeekTs) / span, 0.0, 1.0));
            VideoPacket(pkt.get());
        } else if (pkt->stream_index == plan_.AudioStream) {
            AudioPacket(pkt.get());
        }
    }
    // The file can end before the phases do. A copy that runs to the end still holds its last
    // group, and a head or tail still has pictures inside the decoder and encoder.
    if (phase_ == Phase::Copy)
        WriteGroup();
    else if (phase_ != Phase::Done)
        EndPart();
    if (!audioDone_)
        AudioPacket(nullptr);
    // Counts sound as well as pictures, so it is zero only when neither produced a packet.
    if (written_ == 0)
        Throw(kEmptySection);
    if ((err = av_write_trailer(oc_.get())) < 0)
        Throw("Cannot finish - " + output_, err);
    return true;
}

}  // namespace

// The plan's stream numbers and times are matched exactly against the packets read here, so the
// source must be unchanged since PlanSmartCut. The input is declared before the writer so that it
// is closed after it.
bool RunSmartCut(const TSmartCutPlan& plan, const QString& output, const std::function<bool()>& stopRequested,
                 const std::function<void(double)>& progress)
{
    if (!plan.Possible)
        throw std::runtime_error(plan.Reason.toStdString());
    InputPtr input = OpenInput(plan.Source);
    SmartWriter writer(plan, input.get(), output);
    return writer.Run(stopRequested, progress);
}

}  // namespace vantelo
