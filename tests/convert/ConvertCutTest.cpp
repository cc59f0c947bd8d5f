// A start position and a recording time: reading begins at the key frame
// before the start, yet the result starts exactly at the start in both
// streams and lasts exactly the recording time; a stream copy keeps the
// packets from that key frame unchanged.
#include "ConvertTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// Key frames every 5 s; the tone is 440 Hz before 6 s and 1000 Hz from 6 s on.
void MakeToneClip(const std::string& path)
{
    ClipOptions o;
    o.outputOptions = {"g=125", "keyint_min=125", "sc_threshold=0"};
    MakeClip(path,
             {"testsrc2=size=160x120:rate=25:duration=14",
              "aevalsrc=sin(2*PI*if(lt(t\\,6)\\,440\\,1000)*t):s=48000:d=14"},
             o);
}

// Zero crossings of the first audio channel in `count` samples starting
// `skip` samples into the decoded stream.
int ZeroCrossings(const std::string& path, int skip, int count)
{
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(ic, nullptr);
    const int index = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::vector<float> samples;
    if (index >= 0) {
        const AVCodec* dec = avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(ctx, ic->streams[index]->codecpar);
        avcodec_open2(ctx, dec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (static_cast<int>(samples.size()) < skip + count && av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) >= 0) {
                while (avcodec_receive_frame(ctx, frame) >= 0) {
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        if (frame->format == AV_SAMPLE_FMT_FLTP)
                            samples.push_back(reinterpret_cast<const float*>(frame->data[0])[i]);
                        else if (frame->format == AV_SAMPLE_FMT_S16P)
                            samples.push_back(reinterpret_cast<const int16_t*>(frame->data[0])[i] / 32768.0f);
                    }
                }
            }
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    avformat_close_input(&ic);
    if (static_cast<int>(samples.size()) < skip + count)
        return -1;
    int crossings = 0;
    for (int i = skip + 1; i < skip + count; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return std::numeric_limits<double>::max();
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

}  // namespace

TEST(ConvertCut, StartsAtTheStartPositionInBothStreamsAndLastsTheRecordingTime)
{
    TempDir dir;
    const std::string src = dir / "src.mp4", out = dir / "cut.mp4";
    MakeToneClip(src);

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(src);
    c.OutputFiles.Add(out);
    c.ConvertOptions.StartTime = 6000000;
    c.ConvertOptions.RecordingTime = 4000000;
    c.ConvertOptions.OutputOptions.Add("preset=ultrafast");
    RunResult r = RunToEnd(c);
    ASSERT_TRUE(r.completed) << r.error;
    ASSERT_FALSE(r.failed) << r.error;

    MediaInfo info = Probe(out, true);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_NEAR(info.streams[0].packets, 100, 1);
    EXPECT_NEAR(info.streams[0].duration, 4.0, 0.041);
    EXPECT_NEAR(info.streams[1].duration, 4.0, 0.03);

    // The first picture is the source's picture at 6 s, not the key frame's at 5 s.
    std::vector<uint8_t> first;
    ForEachVideoFrame(out, [&](const uint8_t* bgra, int w, int h, double) {
        if (first.empty())
            first.assign(bgra, bgra + size_t(w) * h * 4);
    });
    double bestTime = -1, bestDiff = std::numeric_limits<double>::max();
    ForEachVideoFrame(src, [&](const uint8_t* bgra, int w, int h, double t) {
        if (t < 4.8 || t > 7.2)
            return;
        const double diff = MeanDifference(first, std::vector<uint8_t>(bgra, bgra + size_t(w) * h * 4));
        if (diff < bestDiff) {
            bestDiff = diff;
            bestTime = t;
        }
    });
    EXPECT_NEAR(bestTime, 6.0, 0.001);

    // The sound starts where the picture does: 1000 Hz gives about 100
    // crossings in 50 ms, the 440 Hz before the start about 44.
    const int crossings = ZeroCrossings(out, 0, 2400);
    EXPECT_NEAR(crossings, 100, 6);
}

TEST(ConvertCut, StreamCopyStartsAtTheKeyFrameBeforeAndKeepsPacketsUnchanged)
{
    TempDir dir;
    const std::string src = dir / "src.mp4", out = dir / "cut.mkv";
    MakeToneClip(src);

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(src);
    c.OutputFiles.Add(out);
    c.ConvertOptions.StartTime = 6000000;
    c.ConvertOptions.RecordingTime = 6000000;
    c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
    c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
    RunResult r = RunToEnd(c);
    ASSERT_TRUE(r.completed) << r.error;
    ASSERT_FALSE(r.failed) << r.error;

    // Source key frames at 0, 5 and 10 s: the copy holds the pictures from
    // 5 s up to the end at 12 s, byte for byte.
    const std::vector<int> in = PacketSizes(src, 0), copied = PacketSizes(out, 0);
    ASSERT_EQ(in.size(), 350u);
    ASSERT_EQ(copied.size(), 175u);
    EXPECT_EQ(copied, std::vector<int>(in.begin() + 125, in.begin() + 300));
}
