// The frame-exact cut that copies whole groups of pictures: what the ffmpeg
// tool's decoder makes of it, where it starts, how long it lasts, which of
// its packets are the source's own; and the re-encoded cut it falls back to.
#include "common/MediaMaker.h"
#include "operations/RunHarness.h"
#include "operations/TCutOperation.h"
#include "operations/TOperationRun.h"
#include "operations/TSmartCut.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// pts is in seconds on the stream's own clock. The hash covers the payload alone, so a copied
// packet matches its source even though its time has moved.
struct PacketRecord {
    double pts;
    bool key;
    QByteArray hash;
};

// Every packet of the first video stream in file order.
std::vector<PacketRecord> VideoPackets(const std::string& path)
{
    std::vector<PacketRecord> out;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(ic, nullptr);
    const int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    // File order is decoding order: with B-frames the pts do not rise steadily, so callers pick a
    // range by pts and keep the order found. Without a video stream v is negative and the list
    // stays empty.
    while (v >= 0 && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == v)
            out.push_back({pkt->pts * av_q2d(ic->streams[v]->time_base), (pkt->flags & AV_PKT_FLAG_KEY) != 0,
                           QCryptographicHash::hash(
                               QByteArrayView(reinterpret_cast<const char*>(pkt->data), pkt->size),
                               QCryptographicHash::Sha1)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return out;
}

// What the ffmpeg tool's decoder says about the whole file at level "error".
std::string FfmpegDecodeErrors(const std::string& path)
{
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0 && out.empty())
            out = "ffmpeg failed";
    }
    return out;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Mean absolute difference of two BGRA pictures of one size.
double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Also the value for a picture that was never found: a missing output picture then fails the
    // upper limit, while a missing neighbour counts as far off.
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

// The source's pictures around `t` (25 fps) and the output's first one.
struct Pictures {
    std::vector<uint8_t> before, at, after, first;
};

// Passes over the source once and keeps three pictures, then takes the output's first. Times match
// within 5 ms, an eighth of the 40 ms between pictures, which absorbs the rounding of a
// container's time base: for t = 7.32 the slots take 7.28, 7.32 and 7.36. A slot that no picture
// matches stays empty.
Pictures Compare(const std::string& source, double t, const std::string& output)
{
    Pictures p;
    ForEachVideoFrame(source, [&](const uint8_t* bgra, int w, int h, double time) {
        std::vector<uint8_t>* slot = std::fabs(time - (t - 0.04)) < 0.005 ? &p.before
                                     : std::fabs(time - t) < 0.005        ? &p.at
                                     : std::fabs(time - (t + 0.04)) < 0.005 ? &p.after
                                                                             : nullptr;
        if (slot)
            slot->assign(bgra, bgra + size_t(w) * h * 4);
    });
    ForEachVideoFrame(output, [&](const uint8_t* bgra, int w, int h, double) {
        if (p.first.empty())
            p.first.assign(bgra, bgra + size_t(w) * h * 4);
    });
    return p;
}

}  // namespace

TEST(SmartCut, CopiesTheWholeGroupsAndReencodesOnlyTheEnds)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir;
    const std::string src = dir / "two-minutes.mp4";
    // A key frame every 5 s, B-frames in a pyramid, closed groups.
    ClipOptions clip;
    // sc_threshold=0 keeps the encoder from adding key frames at scene changes, so the groups
    // start at exact multiples of 5 s, which the counts below rest on.
    clip.outputOptions = {"preset=veryfast", "g=125", "keyint_min=125", "sc_threshold=0"};
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=120", "sine=frequency=440:sample_rate=48000:duration=120"},
             clip);

    TCutOperation cut;
    cut.Source = Q(src);
    cut.Output = Q(dir / "smart.mkv");  // the source's container is kept
    // BEGIN falls between the pictures at 7.28 and 7.32 s. The first key frame after it is at 10 s
    // and the last before 112.7 s is at 110 s, which gives the 100 s copied.
    cut.Begin = 7.3;
    cut.End = 112.7;
    cut.Mode = TCutMode::Smart;
    QString notice;
    test::RunHarness h;
    const TRunResult r = h.Run(cut.Request(&notice));
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    const std::string out = dir / "smart.mp4";
    EXPECT_EQ(r.Written, QStringList{Q(out)});
    EXPECT_EQ(r.Record.Operation, "C");
    EXPECT_EQ(r.Note, "Frame-exact cut: 100.00 s copied unchanged, only the ends re-encoded.");
    EXPECT_FALSE(h.progress.empty());

    EXPECT_EQ(FfmpegDecodeErrors(out), "");

    const MediaInfo info = Probe(out);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].codec, "h264");
    EXPECT_NEAR(info.streams[0].duration, 105.4, 0.041);
    EXPECT_NEAR(info.streams[1].duration, 105.4, 0.03);
    // Pictures 183 (7.32 s) to 2817 (112.68 s), counted from 0: 67 in the head, 2500 copied and 68
    // in the tail.
    EXPECT_EQ(ForEachVideoFrame(out), 2635);

    // The first picture is the source's first from 7.3 s on (7.32 s at 25
    // fps), not one of its neighbours.
    const Pictures p = Compare(src, 7.32, out);
    const double d = Difference(p.first, p.at);
    EXPECT_LT(d, 3.0);
    EXPECT_LT(d, Difference(p.first, p.before));
    EXPECT_LT(d, Difference(p.first, p.after));

    // The groups from 10 s to 110 s are the source's packets, byte for byte,
    // and they follow the re-encoded head directly.
    std::vector<QByteArray> copied;
    // The bounds lie 10 ms before the key frames, so that rounding cannot drop the picture at
    // 10.00 s or let in the one at 110.00 s.
    for (const PacketRecord& k : VideoPackets(src))
        if (k.pts >= 9.99 && k.pts < 109.99)
            copied.push_back(k.hash);
    ASSERT_EQ(copied.size(), 2500u);
    const std::vector<PacketRecord> written = VideoPackets(out);
    size_t at = 0;
    while (at < written.size() && written[at].hash != copied.front())
        ++at;
    ASSERT_EQ(at, 67u);  // 7.32 .. 9.96 s re-encoded
    ASSERT_GE(written.size(), at + copied.size());
    for (size_t i = 0; i < copied.size(); ++i)
        ASSERT_EQ(written[at + i].hash, copied[i]) << "packet " << i;
    EXPECT_EQ(written.size() - at - copied.size(), 68u);  // 110.00 .. 112.68 s re-encoded
}

TEST(SmartCut, FallsBackToAnExactCutInTheSourcesCodecsAndSaysWhy)
{
    TempDir dir;
    const std::string src = dir / "clip.mkv";
    ClipOptions clip;
    clip.videoCodec = "mpeg4";
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=6", "sine=frequency=440:sample_rate=48000:duration=6"},
             clip);
    TCutOperation cut;
    cut.Source = Q(src);
    // The name asks for MP4 but the source is Matroska; the result is expected as part.mkv, since
    // the fallback keeps the source's container too.
    cut.Output = Q(dir / "part.mp4");
    cut.Begin = 1.3;
    cut.End = 4.1;
    cut.Mode = TCutMode::Smart;
    QString notice;
    test::RunHarness h;
    const TRunResult r = h.Run(cut.Request(&notice));
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Note, "A frame-exact copy cannot be made of this file (its video is mpeg4, not H.264): the section "
                      "is re-encoded with its own codecs at high quality.");
    const std::string out = dir / "part.mkv";
    const MediaInfo info = Probe(out);
    EXPECT_EQ(info.format, "matroska,webm");
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].codec, "mpeg4");
    // 1.32 to 4.08 s are 70 pictures at 25 fps; one more or less is accepted.
    EXPECT_NEAR(ForEachVideoFrame(out), 70, 1);
    // The first picture from 1.3 s on is at 1.32 s. Being closer to it than to the one at 1.28 s
    // shows that the cut did not start a picture early.
    const Pictures p = Compare(src, 1.32, out);
    EXPECT_LT(Difference(p.first, p.at), Difference(p.first, p.before));
}

// Matroska stores one time per packet, that of its showing. With B-frames the decoding times must
// be worked out by the reader, and the copied packets have to fit between re-encoded ones all the
// same.
TEST(SmartCut, MatroskaWhosePacketsCarryNoDecodingTimes)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir;
    const std::string src = dir / "clip.mkv";
    ClipOptions clip;
    clip.videoCodec = "libx264";
    clip.audioCodec = "aac";
    clip.outputOptions = {"preset=veryfast", "g=50", "keyint_min=50", "sc_threshold=0"};
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=20", "sine=frequency=440:sample_rate=48000:duration=20"},
             clip);
    TCutOperation cut;
    cut.Source = Q(src);
    cut.Output = Q(dir / "out.mkv");
    // Key frames are 2 s apart, so the copied part runs from 4 to 16 s, the 12.00 s of the note,
    // while 2.3 and 17.7 s both fall inside groups.
    cut.Begin = 2.3;
    cut.End = 17.7;
    cut.Mode = TCutMode::Smart;
    QString notice;
    test::RunHarness h;
    const TRunResult r = h.Run(cut.Request(&notice));
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Note, "Frame-exact cut: 12.00 s copied unchanged, only the ends re-encoded.");
    const std::string out = dir / "out.mkv";
    EXPECT_EQ(FfmpegDecodeErrors(out), "");
    // From 2.32 to 17.68 s: 42 pictures before 4 s, 300 copied and 43 from 16 s on.
    EXPECT_EQ(ForEachVideoFrame(out), 385);
    std::vector<QByteArray> copied, written;
    for (const PacketRecord& k : VideoPackets(src))
        if (k.pts >= 3.99 && k.pts < 15.99)
            copied.push_back(k.hash);
    for (const PacketRecord& k : VideoPackets(out))
        written.push_back(k.hash);
    ASSERT_EQ(copied.size(), 300u);
    // Packet for packet between a re-encoded head and tail.
    const auto at = std::search(written.begin(), written.end(), copied.begin(), copied.end());
    // std::search asks for one unbroken run, so a packet put in between or left out makes it fail.
    ASSERT_NE(at, written.end());
    EXPECT_GT(at - written.begin(), 30);
    EXPECT_GT(written.end() - (at + 300), 30);
}

TEST(SmartCut, AStopDuringTheFallbackEndsTheRunAndLeavesNothing)
{
    TempDir dir;
    const std::string src = dir / "long.mkv";
    ClipOptions clip;
    clip.videoCodec = "mpeg4";
    // The larger picture and the length of 60 s keep the re-encode busy long enough to be stopped
    // midway; the mpeg4 video is what leads to the fallback.
    MakeClip(src, {"testsrc2=size=640x360:rate=25:duration=60", "sine=frequency=440:sample_rate=48000:duration=60"},
             clip);
    TCutOperation cut;
    cut.Source = Q(src);
    cut.Output = Q(dir / "part.mkv");
    cut.Begin = 1;
    cut.End = 59;
    cut.Mode = TCutMode::Smart;
    test::RunHarness h;
    // The run is started by hand instead of through h.Run, which would return only with the
    // result.
    ASSERT_TRUE(h.run.Start(cut.Request()).isEmpty());
    // Stopped once the re-encode has visibly begun.
    h.dispatcher.waitUntil([&] { return h.result.has_value() || (!h.progress.empty() && h.progress.back() > 0); },
                           std::chrono::minutes(2));
    // The wait also ends on a result, so a run that failed or finished early is caught here at
    // once and not after two minutes.
    ASSERT_FALSE(h.result.has_value()) << "the cut ended before it could be stopped";
    // The outcome arrives through the dispatcher, so it has to be waited for after Stop before the
    // result is read.
    h.run.Stop();
    ASSERT_TRUE(h.dispatcher.waitUntil([&] { return h.result.has_value(); }, std::chrono::minutes(1)));
    EXPECT_EQ(h.result->Outcome, TRunOutcome::Stopped);
    EXPECT_TRUE(h.result->Written.isEmpty());
    std::vector<std::string> left;
    // Lists the whole folder, so that a partial or temporary file under any name is noticed. The
    // source clip is all that may be left.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"long.mkv"});
}

namespace {

// Runs `ffmpeg ARGS` quietly; true when it succeeded.
bool Ffmpeg(const std::string& args)
{
    return std::system(("ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// The stream time of the first audio sample louder than half scale, -1 when none.
double FirstLoudSample(const std::string& path)
{
    // Times are the stream's own, without the container's start taken off, since the callers
    // compare the beep with its absolute place.
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(ic, nullptr);
    const AVCodec* codec = nullptr;
    const int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* dec = a >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    double found = -1;
    if (dec && avcodec_parameters_to_context(dec, ic->streams[a]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        dec->pkt_timebase = ic->streams[a]->time_base;
        const double tb = av_q2d(ic->streams[a]->time_base);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (found < 0 && av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == a && avcodec_send_packet(dec, pkt) >= 0)
                while (found < 0 && avcodec_receive_frame(dec, frame) >= 0) {
                    if (frame->format == AV_SAMPLE_FMT_FLTP)
                        for (int i = 0; i < frame->nb_samples && found < 0; ++i)
                            if (std::fabs(reinterpret_cast<const float*>(frame->extended_data[0])[i]) > 0.5f)
                                found = frame->best_effort_timestamp * tb + double(i) / frame->sample_rate;
                    av_frame_unref(frame);
                }
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return found;
}

// Linux lists a process's open descriptors in this folder. The iterator's own is counted too, in
// each call alike, so it cancels out when two counts are compared.
int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace

TEST(SmartCut, SectionsNextToOpenGroupsKeepEveryPicture)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir;
    const std::string src = dir / "opengop.mp4";
    // Key frames at 0, 2 and 4 s; those at 2 and 4 s open groups whose first
    // B-frames show before them.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -c:v libx264 -preset veryfast "
                       "-x264-params open-gop=1:keyint=50:min-keyint=50:scenecut=0 -bf 3 '" + src + "'"));
    // In turn: an end inside an open group; an end at its key frame, whose early B-frames still
    // belong to the section; both ends inside groups; a start at an open group's key frame, whose
    // early B-frames must stay out; and the whole file.
    struct Case {
        double begin, end;
    } cases[] = {{0, 3}, {0, 2}, {0.5, 3.9}, {2, 6}, {0, 6}};
    for (const Case& k : cases) {
        TCutOperation cut;
        cut.Source = Q(src);
        cut.Output = Q(dir / "out.mp4");
        cut.Begin = k.begin;
        cut.End = k.end;
        cut.Mode = TCutMode::Smart;
        test::RunHarness h;
        const TRunResult r = h.Run(cut.Request());
        ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        // 75, 50, 85, 100 and 150 pictures. The product is rounded because 3.9 - 0.5 may not come
        // out exact, and truncating could lose a picture.
        EXPECT_EQ(ForEachVideoFrame(dir / "out.mp4"), std::lround((k.end - k.begin) * 25))
            << k.begin << ".." << k.end;
        EXPECT_EQ(FfmpegDecodeErrors(dir / "out.mp4"), "") << k.begin << ".." << k.end;
        std::filesystem::remove(dir / "out.mp4");
    }
}

TEST(SmartCut, SoundThatStartsAfterTheBeginKeepsItsTime)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir;
    const std::string src = dir / "late.mp4";
    // The sound starts at 0.5 s; a beep at 1.0 s.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -itsoffset 0.5 -f lavfi -i "
                       "\"aevalsrc=exprs='if(between(t,0.5,0.6),sin(2*PI*1000*t),0)':s=48000:d=2.5\" "
                       "-c:v libx264 -preset veryfast -g 25 -c:a aac '" + src + "'"));
    // The generator beeps at 0.5 s of its own clock and -itsoffset adds 0.5 s. Checking the source
    // first tells a bad clip from a bad cut.
    ASSERT_NEAR(FirstLoudSample(src), 1.0, 0.01);
    // The first two begin before the sound does, so the gap ahead of it, 0.5 and 0.3 s, must
    // survive; at 0.7 s the sound is already running. The beep is due at 1.0, 0.8 and 0.3 s.
    for (const double begin : {0.0, 0.2, 0.7}) {
        TCutOperation cut;
        cut.Source = Q(src);
        cut.Output = Q(dir / "out.mp4");
        cut.Begin = begin;
        cut.End = 2.8;
        cut.Mode = TCutMode::Smart;
        test::RunHarness h;
        const TRunResult r = h.Run(cut.Request());
        ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        EXPECT_NEAR(FirstLoudSample(dir / "out.mp4"), 1.0 - begin, 0.01) << "from " << begin;
        std::filesystem::remove(dir / "out.mp4");
    }
}

TEST(SmartCut, AWriterThatCannotStartLeavesNoDescriptorOpen)
{
    TempDir dir;
    const std::string src = dir / "clip.mp4";
    ClipOptions clip;
    clip.outputOptions = {"g=25", "keyint_min=25", "sc_threshold=0"};
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=3", "sine=frequency=440:sample_rate=48000:duration=3"},
             clip);
    const TSmartCutPlan plan = PlanSmartCut(Q(src), 0.5, 2.5);
    ASSERT_TRUE(plan.Possible) << plan.Reason.toStdString();
    // Counted after the planning, so that only what RunSmartCut leaves open is measured.
    const int before = OpenDescriptors();
    // A WAV file takes one sound stream: its header fails once the file is open.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(RunSmartCut(plan, Q(dir / "out.wav"), {}, {}), std::runtime_error);
    // Three runs make a leak add up: one descriptor lost per run would give before + 3.
    EXPECT_EQ(OpenDescriptors(), before);
}
