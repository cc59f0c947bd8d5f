/*
 * Reads container and stream parameters through libavformat into plain values, finds key frames by
 * seeking, and compares two probed files. ProbeMedia and KeyFrameAtOrBefore both get the file from
 * Open, whose owning pointer closes it on return and on a throw, and share KeyFrameIn for the
 * search. StreamDifference works on the stored values alone, so the files need not be open any
 * more. An unknown profile, pixel format or frame rate stays empty, and two empty ones count as
 * equal.
 */
#include "TMediaProbe.h"
#include "FileNames.h"

#include <climits>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace vantelo {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPtr Open(const QString& path)
{
    AVFormatContext* ic = nullptr;
    const std::string name = FileNameBytes(path);
    if (path.isEmpty() || avformat_open_input(&ic, name.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("Cannot open the file - " + name);
    // avformat_open_input frees its context when it fails, so ownership starts only after it has
    // succeeded. From here a throw closes the file through FormatCloser.
    FormatPtr owner(ic);
    if (avformat_find_stream_info(ic, nullptr) < 0)
        throw std::runtime_error("Cannot read the streams of - " + name);
    return owner;
}

QString TypeName(AVMediaType t)
{
    switch (t) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
    case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("subtitle");
    case AVMEDIA_TYPE_DATA: return QStringLiteral("data");
    default: return QStringLiteral("other");
    }
}

}  // namespace

bool TProbedMedia::Has(const QString& type) const
{
    for (const auto& s : Streams)
        if (s.Type == type)
            return true;
    return false;
}

namespace {

// Seconds count from the file's start time, not from timestamp 0. With a start time of 1.4 s,
// asking for 10 gives the target 11400000 microseconds; a key frame with timestamp 936000 at
// 1/90000 lies at 10.4 s and comes back as 9.
double KeyFrameIn(AVFormatContext* ic, double seconds)
{
    const int index = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Without video there is no key frame to look for, and the time asked for comes back as it is.
    if (index < 0)
        return seconds;
    const int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    const int64_t target = start + static_cast<int64_t>(seconds * AV_TIME_BASE);
    // Stream -1 makes the bounds count in AV_TIME_BASE units; the target as upper bound keeps the
    // seek from landing after it.
    if (avformat_seek_file(ic, -1, INT64_MIN, target, target, 0) < 0)
        return 0;
    AVStream* st = ic->streams[index];
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (pkt && av_read_frame(ic, pkt.get()) >= 0) {
        // Flags and timestamps are read before av_packet_unref, which resets them. Packets of
        // other streams and pictures that are not key frames are passed over.
        const bool found = pkt->stream_index == index && (pkt->flags & AV_PKT_FLAG_KEY);
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        av_packet_unref(pkt.get());
        if (found && ts != AV_NOPTS_VALUE)
            return static_cast<double>(av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) - start) / AV_TIME_BASE;
    }
    // Reading ended without a key frame that has a timestamp: answer with the start.
    return 0;
}

}  // namespace

void KeepLargeBlocksMapped()
{
    // glibc raises its mmap threshold to the size of each large block freed;
    // after the probe's decoded pictures the packets of a long copy then come
    // from the heap and stay there (3-4 MiB more at 1080p). Fixed, as the
    // player fixes it.
    static std::once_flag once;
    // Setting the threshold by hand also switches off glibc's own adjusting of it. It holds for
    // the whole process, so once is enough.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
}

TProbedMedia ProbeMedia(const QString& path, double keyFrameBefore)
{
    // Before the file is opened, so the fixed threshold is in force for the blocks the probe
    // itself takes.
    KeepLargeBlocksMapped();
    FormatPtr ic = Open(path);
    TProbedMedia m;
    m.Container = QString::fromLatin1(ic->iformat->name);
    // An unknown duration is AV_NOPTS_VALUE, a negative number, and leaves 0.
    if (ic->duration > 0)
        m.Duration = static_cast<double>(ic->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        const AVCodecParameters* p = st->codecpar;
        TProbedStream s;
        s.Type = TypeName(p->codec_type);
        s.Codec = QString::fromLatin1(avcodec_get_name(p->codec_id));
        if (const char* profile = avcodec_profile_name(p->codec_id, p->profile))
            s.Profile = QString::fromLatin1(profile);
        s.TimeBase = QStringLiteral("%1/%2").arg(st->time_base.num).arg(st->time_base.den);
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.Width = p->width;
            s.Height = p->height;
            const char* fmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
            s.PixelFormat = fmt ? QString::fromLatin1(fmt) : QString();
            // The rate the timestamps follow; the average depends on the last picture's length.
            const AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
            // Reduced, so that equal rates give equal text for StreamDifference: 50/2 becomes
            // 25/1.
            if (rate.num > 0 && rate.den > 0) {
                AVRational r;
                av_reduce(&r.num, &r.den, rate.num, rate.den, INT_MAX);
                s.FrameRate = QStringLiteral("%1/%2").arg(r.num).arg(r.den);
            }
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            s.SampleRate = p->sample_rate;
            s.Channels = p->ch_layout.nb_channels;
            char layout[128] = {};
            if (av_channel_layout_describe(&p->ch_layout, layout, sizeof layout) > 0)
                s.ChannelLayout = QString::fromLatin1(layout);
        }
        if (p->extradata && p->extradata_size > 0)
            s.ExtraData = QByteArray(reinterpret_cast<const char*>(p->extradata), p->extradata_size);
        m.Streams.push_back(s);
    }
    // Last, as the search seeks and uses up packets of the same open file.
    if (keyFrameBefore >= 0)
        m.KeyFrame = KeyFrameIn(ic.get(), keyFrameBefore);
    return m;
}

double KeyFrameAtOrBefore(const QString& path, double seconds)
{
    FormatPtr ic = Open(path);
    return KeyFrameIn(ic.get(), seconds);
}

// The order of the checks picks the message when several things differ. ExtraData and Duration are
// left out; the join looks at ExtraData itself.
QString StreamDifference(const TProbedMedia& a, const TProbedMedia& b)
{
    // The list's reader takes every file's packets on the first file's clock.
    if (a.Container != b.Container)
        return QStringLiteral("container %1 against %2").arg(b.Container, a.Container);
    if (a.Streams.size() != b.Streams.size())
        return QStringLiteral("%1 streams against %2").arg(b.Streams.size()).arg(a.Streams.size());
    // Streams are paired by index, so the same streams in another order differ: video, audio in a
    // and audio, video in b give "stream 0: audio against video".
    for (size_t i = 0; i < a.Streams.size(); ++i) {
        const TProbedStream &x = a.Streams[i], &y = b.Streams[i];
        const QString where = QStringLiteral("stream %1: ").arg(i);
        if (x.Type != y.Type)
            return where + QStringLiteral("%1 against %2").arg(y.Type, x.Type);
        if (x.Codec != y.Codec)
            return where + QStringLiteral("%1 codec %2 against %3").arg(x.Type, y.Codec, x.Codec);
        if (x.Profile != y.Profile)
            return where + QStringLiteral("%1 profile %2 against %3").arg(x.Codec, y.Profile, x.Profile);
        if (x.Width != y.Width || x.Height != y.Height)
            return where + QStringLiteral("video size %1x%2 against %3x%4").arg(y.Width).arg(y.Height).arg(x.Width).arg(x.Height);
        if (x.PixelFormat != y.PixelFormat)
            return where + QStringLiteral("pixel format %1 against %2").arg(y.PixelFormat, x.PixelFormat);
        if (x.FrameRate != y.FrameRate)
            return where + QStringLiteral("frame rate %1 against %2").arg(y.FrameRate, x.FrameRate);
        if (x.SampleRate != y.SampleRate)
            return where + QStringLiteral("sample rate %1 against %2").arg(y.SampleRate).arg(x.SampleRate);
        if (x.Channels != y.Channels)
            return where + QStringLiteral("%1 channels against %2").arg(y.Channels).arg(x.Channels);
        if (x.ChannelLayout != y.ChannelLayout)
            return where + QStringLiteral("channel layout %1 against %2").arg(y.ChannelLayout, x.ChannelLayout);
        if (x.TimeBase != y.TimeBase)
            return where + QStringLiteral("time base %1 against %2").arg(y.TimeBase, x.TimeBase);
    }
    return {};
}

}  // namespace vantelo
