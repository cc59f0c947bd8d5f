/*
 * Makes small clips by running the converter over lavfi sources, and inspects or rewrites media
 * files by calling FFmpeg directly. The readers share one path: Open returns an owning demuxer, a
 * loop pulls packets until av_read_frame fails, and the smart pointers free everything on return
 * or throw. Such a loop ends alike at the end of the file and at a read error, so a damaged file
 * yields fewer packets or frames, not an exception. Failures to open or set up a file are thrown
 * as std::runtime_error.
 */
#include "common/MediaMaker.h"

#include "convert/TAVConverter.h"
#include "runtime/Dispatcher.h"
#include "runtime/FFmpegPtr.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace vantelo::testmedia {

void MakeClip(const std::string& path, const std::vector<std::string>& sources, const ClipOptions& options)
{
    InlineDispatcher dispatcher;
    TAVConverter converter(&dispatcher);
    auto& o = converter.ConvertOptions;
    o.Synchronous = true;
    // Adds one entry to both lists per source, which keeps files and formats in step by position.
    for (const auto& source : sources) {
        converter.InputFiles.Add(source);
        o.InputFormats.Add("lavfi");
    }
    converter.OutputFiles.Add(path);
    o.OutputFormat = options.format;
    o.VideoOptions.VideoCodecName = options.videoCodec;
    o.AudioOptions.AudioCodecName = options.audioCodec;
    o.VideoOptions.FrameWidth = options.width;
    o.VideoOptions.FrameHeight = options.height;
    for (const auto& line : options.outputOptions)
        o.OutputOptions.Add(line);
    // A preset given by the caller wins; otherwise ultrafast is added whatever the codec is.
    if (o.OutputOptions.IndexOfName("preset") < 0)
        o.OutputOptions.Add("preset=ultrafast");
    if (std::getenv("VANTELO_TEST_LOG")) {
        converter.LogLevel = llDebug;
        converter.OnLog = [](TAVConverter*, int, const std::string& line) { std::fputs(line.c_str(), stderr); };
    }
    std::string error;
    // The handler only records the text and marks the error handled. The throw waits until WaitFor
    // has returned, so it happens in the caller and not inside the converter's callback.
    converter.OnError = [&](TAVConverter*, const std::string& msg, const std::string& last, bool& handled) {
        error = msg + ": " + last;
        handled = true;
    };
    converter.Convert();
    converter.WaitFor();
    if (!error.empty())
        throw std::runtime_error("MakeClip " + path + ": " + error);
}

namespace {
InputFormatPtr Open(const std::string& path)
{
    AVFormatContext* ic = nullptr;
    // On failure avformat_open_input frees the context itself, so nothing has to be closed before
    // this throw.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    // Takes ownership before the streams are probed, so the throw below closes the input too.
    InputFormatPtr owner(ic);
    if (avformat_find_stream_info(ic, nullptr) < 0)
        throw std::runtime_error("cannot probe " + path);
    return owner;
}
}  // namespace

MediaInfo Probe(const std::string& path, bool countPackets)
{
    InputFormatPtr ic = Open(path);
    MediaInfo info;
    info.format = ic->iformat->name;
    // The container duration counts microseconds: 2500000 becomes 2.5. An unknown duration is a
    // negative value and gives 0.
    info.duration = ic->duration > 0 ? ic->duration / 1e6 : 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        StreamInfo s;
        const char* type = av_get_media_type_string(st->codecpar->codec_type);
        s.type = type ? type : "unknown";
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        s.frameRateNum = st->avg_frame_rate.num;
        s.frameRateDen = st->avg_frame_rate.den;
        s.sampleRate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        s.bitRate = st->codecpar->bit_rate;
        // Stream durations count in the stream's time base: 25600 ticks of 1/12800 s are 2
        // seconds.
        s.duration = st->duration > 0 ? st->duration * av_q2d(st->time_base) : 0;
        // av_display_rotation_get returns a counterclockwise angle, hence the sign change: a
        // stored -90 is reported as 90 clockwise.
        if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            s.rotation = -av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        info.streams.push_back(s);
    }
    if (countPackets) {
        PacketPtr pkt(av_packet_alloc());
        while (av_read_frame(ic.get(), pkt.get()) >= 0) {
            // Some demuxers add streams while reading. Those have no entry in the list built
            // above, so their packets are skipped instead of indexing past its end.
            if (pkt->stream_index < static_cast<int>(info.streams.size()))
                info.streams[static_cast<size_t>(pkt->stream_index)].packets++;
            av_packet_unref(pkt.get());
        }
    }
    return info;
}

std::vector<double> PacketTimes(const std::string& path, int index)
{
    InputFormatPtr ic = Open(path);
    std::vector<double> times;
    PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        // Packets without a dts are left out, so the list can be shorter than the stream's packet
        // count.
        if (pkt->stream_index == index && pkt->dts != AV_NOPTS_VALUE)
            times.push_back(pkt->dts * av_q2d(ic->streams[index]->time_base));
        av_packet_unref(pkt.get());
    }
    return times;
}

int ForEachVideoFrame(const std::string& path,
                      const std::function<void(const uint8_t*, int, int, double)>& fn)
{
    InputFormatPtr ic = Open(path);
    const int index = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        throw std::runtime_error("no video stream in " + path);
    AVStream* st = ic->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    // A null codec is accepted here; the check before avcodec_open2 turns a missing decoder into
    // the exception.
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (!codec || avcodec_open2(dec.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open decoder for " + path);
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    SwsPtr sws;
    std::vector<uint8_t> bgra;
    int count = 0;
    // Takes every frame the decoder has ready, since one packet may yield none or several.
    auto receive = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            ++count;
            if (fn) {
                // sws_getCachedContext reuses the context it is given or frees it and makes
                // another. The pointer therefore gives up ownership first, as keeping it would
                // lead to a double free when the size or format changes.
                sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                               AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
                // Four bytes per pixel without row padding: 320x240 needs 307200 bytes. The buffer
                // is reused for the next frame, so the callback must copy what it wants to keep.
                bgra.resize(static_cast<size_t>(frame->width) * frame->height * 4);
                uint8_t* dst[1] = {bgra.data()};
                int dstStride[1] = {frame->width * 4};
                sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                const int64_t ts = frame->best_effort_timestamp;
                fn(bgra.data(), frame->width, frame->height, ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(st->time_base));
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(dec.get(), pkt.get());
            receive();
        }
        av_packet_unref(pkt.get());
    }
    // A null packet starts draining. Without it the frames the decoder still holds back for
    // reordering would be missing from the count.
    avcodec_send_packet(dec.get(), nullptr);
    receive();
    return count;
}

void RemuxWithRotation(const std::string& in, const std::string& out, double clockwiseDegrees)
{
    InputFormatPtr ic = Open(in);
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, out.c_str()) < 0)
        throw std::runtime_error("cannot create " + out);
    OutputFormatPtr oc(raw);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* ost = avformat_new_stream(oc.get(), nullptr);
        avcodec_parameters_copy(ost->codecpar, ic->streams[i]->codecpar);
        // Codec tags belong to a container format. Zero lets the muxer choose one that fits the
        // output.
        ost->codecpar->codec_tag = 0;
        // This is only a proposal: avformat_write_header may pick another time base, which is why
        // the packets are rescaled below.
        ost->time_base = ic->streams[i]->time_base;
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The matrix has to be in place before the header is written. Probe flips the sign
            // when reading, so 90 given here comes back as 90.
            auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(ost, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            // A clockwise turn reads back as a negative angle, as phones write it.
            av_display_rotation_set(matrix, clockwiseDegrees);
        }
    }
    if (avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(oc.get(), nullptr) < 0)
        throw std::runtime_error("cannot write " + out);
    PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        // Converts pts, dts and duration to the output's ticks: a dts of 512 at 1/12800 s is 40 ms
        // and becomes 40 at 1/1000 s.
        av_packet_rescale_ts(pkt.get(), ic->streams[pkt->stream_index]->time_base,
                             oc->streams[pkt->stream_index]->time_base);
        // The muxer takes over the packet's reference and leaves it blank, so this loop needs no
        // av_packet_unref.
        av_interleaved_write_frame(oc.get(), pkt.get());
    }
    av_write_trailer(oc.get());
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantelo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

}  // namespace vantelo::testmedia

// ThreadSanitizer cannot see the atomics inside the (uninstrumented) FFmpeg
// libraries, so buffers handed between their codec threads look racy. Tests
// that link this helper ignore what those libraries do among themselves.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libavutil.so\n"
           "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavformat.so\n"
           "called_from_lib:libavfilter.so\n"
           "called_from_lib:libswscale.so\n"
           "called_from_lib:libswresample.so\n";
}
