// Cut, join and merge as operations on a real converter: what each writes,
// what each refuses before starting, and the record each hands back.
#include "common/MediaMaker.h"
#include "operations/RunHarness.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "operations/TCutOperation.h"
#include "operations/TJoinOperation.h"
#include "operations/TMediaProbe.h"
#include "operations/TMergeOperation.h"
#include "operations/TOperationRun.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

using Harness = test::RunHarness;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The message of what `fn` throws, empty when it does not throw.
template <typename F>
std::string Refusal(F&& fn)
{
    // An empty result means nothing was thrown, so comparing with an expected message also fails
    // when the refusal does not come.
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A hash of every packet's bytes of stream `index`, in file order.
std::vector<QByteArray> PacketHashes(const std::string& path, int index)
{
    // The hashes cover the compressed packets, not decoded pictures or sound. Equal lists
    // therefore mean that a stream was copied and not encoded again.
    std::vector<QByteArray> hashes;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return hashes;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == index)
            hashes.push_back(QCryptographicHash::hash(
                QByteArrayView(reinterpret_cast<const char*>(pkt->data), pkt->size), QCryptographicHash::Sha1));
        // The packet is reused for each read, so its data has to be released first.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return hashes;
}

// The text ends at the duration on purpose: a test appends the seconds, as in kTone followed by
// "2" for a tone of 2 s.
const char* kTone = "sine=frequency=440:sample_rate=48000:duration=";

// The frequency of the first audio stream from `from` for `length` seconds,
// counted by zero crossings of its first channel.
double ToneAt(const std::string& path, double from, double length)
{
    // A pure tone crosses zero twice in each period, so the frequency is crossings / 2 / length:
    // 440 crossings in 0.5 s give 440 Hz. The result is -1 when the file does not open and 0 when
    // there is no audio to decode.
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(ic, nullptr);
    const AVCodec* codec = nullptr;
    const int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* dec = a >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    int crossings = 0;
    float last = 0;
    if (dec && avcodec_parameters_to_context(dec, ic->streams[a]->codecpar) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0) {
        const double tb = av_q2d(ic->streams[a]->time_base);
        // The container's start time counts in microseconds and need not be zero. Subtracting it
        // makes `from` count from the start of the file; an unknown start is taken as 0.
        const double start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time / double(AV_TIME_BASE);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool done = false;
        while (!done && av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == a && avcodec_send_packet(dec, pkt) >= 0)
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    // Only the two float formats are read; sound in another format adds no
                    // crossings, and the result is then 0.
                    if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
                        const float* x = reinterpret_cast<const float*>(frame->extended_data[0]);
                        // Interleaved samples take turns between the channels, so stereo needs a
                        // step of 2 to stay on the first. In the planar format the first plane
                        // holds that channel alone.
                        const int step = frame->format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels : 1;
                        for (int i = 0; i < frame->nb_samples; ++i) {
                            // A frame has one timestamp, so each sample adds its own offset:
                            // sample 480 at 48000 Hz lies 10 ms into the frame.
                            const double t = frame->best_effort_timestamp * tb - start + double(i) / frame->sample_rate;
                            if (t >= from + length)
                                done = true;
                            if (t < from || t >= from + length)
                                continue;
                            const float v = x[i * step];
                            // `last` starts at 0 and counts as not negative, so a window that
                            // begins in a negative half-wave gains one crossing. Over 0.3 s that
                            // is less than 2 Hz, well inside the tolerance of the tests.
                            if ((last < 0) != (v < 0))
                                ++crossings;
                            last = v;
                        }
                    }
                    av_frame_unref(frame);
                }
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return crossings / 2.0 / length;
}

// `bgra` averaged over a 16x12 grid, so pictures of other sizes compare.
std::vector<double> Thumb(const uint8_t* bgra, int w, int h)
{
    std::vector<double> t(16 * 12 * 3, 0.0);
    std::vector<int> n(16 * 12, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer division spreads the pixels over the cells. At 160x120 the last pixel (159,
            // 119) gives column 15 and row 11, so cell 11 * 16 + 15 = 191, the last of the 192.
            // Only three of the four bytes of a pixel are summed; alpha is left out.
            const int cell = (y * 12 / h) * 16 + x * 16 / w;
            for (int c = 0; c < 3; ++c)
                t[cell * 3 + c] += bgra[(size_t(y) * w + x) * 4 + c];
            ++n[cell];
        }
    for (size_t i = 0; i < t.size(); ++i)
        t[i] /= std::max(1, n[i / 3]);
    return t;
}

double ThumbDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    // The result is the mean distance per colour value, on a scale of 0 to 255. Empty or unequal
    // thumbnails give 1e9, so a wanted picture that was never found cannot pass as a close match.
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::fabs(a[i] - b[i]);
    return a.size() == b.size() && !a.empty() ? sum / a.size() : 1e9;
}

}  // namespace

TEST(CutOperation, KeepsTheSectionInBothStreamsInTheProfileAndRecordsIt)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    ClipOptions clip;
    // 125 pictures at 25 per second put the key frames at 0, 5 and 10 s, and sc_threshold=0 stops
    // the encoder from adding more at scene changes. The copy further down depends on these
    // places.
    clip.outputOptions = {"g=125", "keyint_min=125", "sc_threshold=0"};
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=12", std::string(kTone) + "12"}, clip);
    TAVProfileList profiles;
    FillMainProfiles(profiles);

    TCutOperation cut;
    cut.Source = Q(src);
    cut.Output = Q(dir / "part.avi");  // the profile's extension wins
    // The section begins between two key frames, so an exact cut has to decode from 5 s and drop
    // what lies before 6 s.
    cut.Begin = 6;
    cut.End = 9;
    cut.Profile = profiles.FindByDescription("IPhone H264 Video");
    ASSERT_NE(cut.Profile, nullptr);
    Harness h;
    const TRunResult r = h.Run(cut.Request());
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Written, QStringList{Q(dir / "part.mp4")});
    EXPECT_EQ(r.Record.Operation, "C");
    EXPECT_EQ(r.Record.Input1, Q(src));
    EXPECT_EQ(r.Record.Output, Q(dir / "part.mp4"));
    MediaInfo out = Probe(dir / "part.mp4");
    ASSERT_EQ(out.streams.size(), 2u);
    // The tolerance is just over one picture, which lasts 0.04 s at 25 per second.
    EXPECT_NEAR(out.streams[0].duration, 3.0, 0.041);
    EXPECT_NEAR(out.streams[1].duration, 3.0, 0.03);

    // An end past the duration is cut to it; a copy says where it really starts.
    cut.Begin = 7;
    cut.End = 100;
    cut.Mode = TCutMode::Copy;
    cut.Output = Q(dir / "copy.mkv");
    QString notice;
    const TRunResult c = h.Run(cut.Request(&notice));
    ASSERT_EQ(c.Outcome, TRunOutcome::Done) << c.Message.toStdString();
    EXPECT_EQ(notice, "Without re-encoding the cut starts at the key frame at 5.000 s.");
    // 12 - 5 = 7 s, and not the 5 s between the requested begin and the end of the file.
    EXPECT_NEAR(Probe(dir / "copy.mkv").duration, 7.0, 0.1);
}

TEST(CutOperation, CutsAMinuteClipAt12And40FromTheSamePlaceInBothStreams)
{
    TempDir dir;
    const std::string src = dir / "minute.mp4";
    ClipOptions clip;
    clip.outputOptions = {"g=250", "keyint_min=250", "sc_threshold=0"};  // key frames at 0, 10, 20 ... s
    // The tone changes from 440 Hz to 880 Hz at 12 s.
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=60",
                   "aevalsrc=exprs=sin(2*PI*if(lt(t\\,12)\\,440\\,880)*t):s=48000:d=60"},
             clip);
    TAVProfileList profiles;
    FillMainProfiles(profiles);
    TCutOperation cut;
    cut.Source = Q(src);
    cut.Output = Q(dir / "cut.mp4");
    // 12 s lies between the key frames at 10 and 20 s and exactly on the change of tone, so a
    // wrong start shows in the picture and in the sound.
    cut.Begin = 12;
    cut.End = 40;
    cut.Profile = profiles.FindByDescription("IPhone H264 Video");
    ASSERT_NE(cut.Profile, nullptr);
    Harness h;
    const TRunResult r = h.Run(cut.Request());
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Record.Operation, "C");
    EXPECT_EQ(r.Record.Input1, Q(src));
    EXPECT_EQ(r.Record.Output, Q(dir / "cut.mp4"));
    const MediaInfo out = Probe(dir / "cut.mp4");
    ASSERT_EQ(out.streams.size(), 2u);
    // 40 - 12 = 28 s, give or take one picture at 29.97 per second, about 0.033 s.
    EXPECT_NEAR(out.streams[0].duration, 28.0, 1.0 / 29.97 + 0.001);
    EXPECT_NEAR(out.streams[1].duration, 28.0, 0.03);

    // The first picture is the source's at 12 s, not its neighbours or the key frame at 10 s.
    std::vector<double> at, before, after, key, first;
    ForEachVideoFrame(src, [&](const uint8_t* bgra, int w, int hgt, double t) {
        // Pictures come every 0.04 s, so a window of 0.005 s picks exactly one for each time: the
        // wanted picture, its two neighbours and the key frame.
        for (auto [want, slot] : {std::pair{12.0, &at}, {11.96, &before}, {12.04, &after}, {10.0, &key}})
            if (std::fabs(t - want) < 0.005)
                *slot = Thumb(bgra, w, hgt);
    });
    ForEachVideoFrame(dir / "cut.mp4", [&](const uint8_t* bgra, int w, int hgt, double) {
        // Only the first picture of the output is kept; the emptiness of `first` serves as the
        // flag for that.
        if (first.empty())
            first = Thumb(bgra, w, hgt);
    });
    const double d = ThumbDifference(first, at);
    // Encoding and scaling change the values a little, so a small distance is allowed. Since
    // neighbouring pictures are also much alike, the loop below asks in addition that the wanted
    // one is the nearest.
    EXPECT_LT(d, 4.0);
    for (const auto* other : {&before, &after, &key})
        EXPECT_LT(d, ThumbDifference(first, *other));

    // The audio starts after the change too: 880 Hz from its first moment.
    EXPECT_NEAR(ToneAt(src, 11.0, 0.5), 440, 15);
    EXPECT_NEAR(ToneAt(dir / "cut.mp4", 0.05, 0.3), 880, 15);
    // 20 s into the cut is 32 s in the source, so the tone must still be the higher one.
    EXPECT_NEAR(ToneAt(dir / "cut.mp4", 20.0, 0.5), 880, 15);
}

TEST(CutOperation, RefusesASectionThatIsEmptyOrOutsideTheFile)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=2"});
    TAVProfileList profiles;
    FillMainProfiles(profiles);
    // The sections 5..5 and 6..5 lie past the end of this 2 s file as well, yet the message is
    // about their order, so that is checked first. A begin exactly at the duration is already
    // refused. The last case has a good section and lacks only the profile.
    struct Case {
        double begin, end;
        bool profile;
        const char* message;
    } cases[] = {
        {5, 5, true, "The begin of the cut must lie before its end."},
        {6, 5, true, "The begin of the cut must lie before its end."},
        {2, 3, true, "The begin of the cut lies at or past the end of the file (2.00 s)."},
        {0, 1, false, "Please choose a profile to save in."},
    };
    for (const Case& k : cases) {
        TCutOperation cut;
        cut.Source = Q(src);
        cut.Output = Q(dir / "out.mp4");
        cut.Begin = k.begin;
        cut.End = k.end;
        cut.Profile = k.profile ? profiles.FindByDescription("IPhone H264 Video") : nullptr;
        // Request() itself throws, so no converter is needed and nothing has been started.
        EXPECT_EQ(Refusal([&] { cut.Request(); }), k.message) << k.begin << ".." << k.end;
    }
}

TEST(CutOperation, ASectionWithoutDataFailsAndLeavesNothing)
{
    TempDir dir;
    // An MP4 whose header describes 4 s but whose data was cut off.
    const std::string whole = dir / "whole.mp4", cutShort = dir / "short.mp4";
    ClipOptions clip;
    // faststart moves the header in front of the media data. Without it the header would stand at
    // the end and be lost with the data.
    clip.outputOptions = {"movflags=+faststart"};
    MakeClip(whole, {"testsrc2=size=160x120:rate=25:duration=4", std::string(kTone) + "4"}, clip);
    QFile in(Q(whole));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    qsizetype pos = 0;
    // An MP4 is a chain of boxes, each starting with a big-endian size of 4 bytes and a type of 4
    // bytes. The loop jumps by the size: after a first box of 32 bytes it reads the next one at
    // 32. It stops at the box with the media data.
    while (pos + 8 <= bytes.size() && bytes.mid(pos + 4, 4) != "mdat")
        pos += qFromBigEndian<quint32>(bytes.constData() + pos);
    ASSERT_LT(pos + 8, bytes.size());
    QFile out(Q(cutShort));
    // The 8 bytes kept beyond pos are the head of the data box, so the chain stays readable while
    // the content is gone.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes.left(pos + 8)) == pos + 8);
    out.close();
    // The header still promises 4 s, so Request() accepts the section from 1 to 3 s and the
    // failure has to come from the run.
    ASSERT_NEAR(Probe(cutShort).duration, 4.0, 0.1);
    const std::string cover = dir / "cover.png";
    // A single still picture is the second kind of source that has nothing to give for the section
    // from 1 to 3 s.
    MakeClip(cover, {"testsrc2=size=64x64:rate=1:duration=1"});

    TAVProfileList profiles;
    FillMainProfiles(profiles);
    struct Case {
        std::string source;
        TCutMode mode;
    } cases[] = {
        {cutShort, TCutMode::Copy},
        {cutShort, TCutMode::Encode},
        {cutShort, TCutMode::Smart},
        {cover, TCutMode::Smart},
    };
    for (const Case& k : cases) {
        TCutOperation cut;
        cut.Source = Q(k.source);
        cut.Output = Q(dir / "part.mkv");
        cut.Begin = 1;
        cut.End = 3;
        cut.Mode = k.mode;
        cut.Profile = profiles.FindByDescription("IPhone H264 Video");
        Harness h;
        const TRunResult r = h.Run(cut.Request());
        EXPECT_EQ(r.Outcome, TRunOutcome::Failed) << k.source << " " << int(k.mode);
        EXPECT_FALSE(r.Message.isEmpty());
        EXPECT_TRUE(r.Written.isEmpty());
        // The folder is compared as a whole and not just searched for part.mkv, so a visible
        // leftover under a working name is caught too.
        EXPECT_EQ(QDir(Q(dir.path())).entryList(QDir::Files),
                  QStringList({"cover.png", "short.mp4", "whole.mp4"}))
            << k.source << " " << int(k.mode);
    }
}

TEST(JoinOperation, JoinsPacketsUnchangedWhateverTheNamesHoldAndRemovesItsList)
{
    TempDir dir;
    // Blanks, quotes and backslashes all reach the demuxer as they are.
    const std::string a = dir / "it's a clip.mp4", b = dir / "back\\slash \"b\".mp4";
    MakeClip(a, {"testsrc2=size=160x120:rate=25:duration=2", std::string(kTone) + "2"});
    MakeClip(b, {"testsrc2=size=160x120:rate=25:duration=3", std::string(kTone) + "3"});

    TJoinOperation join;
    join.Sources = {Q(a), Q(b)};
    join.Output = Q(dir / "joined.mp4");
    Harness h;
    const TRunResult r = h.Run(join.Request());
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Record.Operation, "J");
    EXPECT_EQ(r.Record.Input1, Q(a));
    EXPECT_EQ(r.Record.Input2, Q(b));
    EXPECT_EQ(r.Record.Output, Q(dir / "joined.mp4"));
    // The length is measured against the sources as probed, 2 s and 3 s, because the audio need
    // not end exactly with the pictures.
    EXPECT_NEAR(Probe(dir / "joined.mp4").duration, Probe(a).duration + Probe(b).duration, 0.05);
    for (int s = 0; s < 2; ++s) {
        // The joined stream must be the packets of the first file followed by those of the second,
        // with none changed, lost or repeated.
        std::vector<QByteArray> expected = PacketHashes(a, s);
        const std::vector<QByteArray> second = PacketHashes(b, s);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(PacketHashes(dir / "joined.mp4", s), expected) << "stream " << s;
    }
    // The list handed to the demuxer lies in the harness's temporary folder and has to be gone
    // once the run is over.
    EXPECT_TRUE(QDir(Q(h.temp.path())).entryList(QDir::Files).isEmpty());
}

TEST(JoinOperation, TwoJoinsAtOnceEachReadTheirOwnList)
{
    TempDir dir;
    const std::string a = dir / "a.mp4", b = dir / "b.mp4", c = dir / "c.mp4", d = dir / "d.mp4";
    MakeClip(a, {"testsrc2=size=160x120:rate=25:duration=1"});
    MakeClip(b, {"testsrc2=size=160x120:rate=25:duration=2"});
    MakeClip(c, {"testsrc2=size=160x120:rate=25:duration=3"});
    MakeClip(d, {"testsrc2=size=160x120:rate=25:duration=4"});
    // One temporary folder for both, as in the window.
    QueueDispatcher dispatcher;
    TempDir temp;
    TAVConverter c1(&dispatcher), c2(&dispatcher);
    TOperationRun r1(c1, Q(temp.path())), r2(c2, Q(temp.path()));
    std::optional<TRunResult> done1, done2;
    r1.OnFinished = [&](const TRunResult& r) { done1 = r; };
    r2.OnFinished = [&](const TRunResult& r) { done2 = r; };
    TJoinOperation j1, j2;
    j1.Sources = {Q(a), Q(b)};
    j1.Output = Q(dir / "ab.mp4");
    j2.Sources = {Q(c), Q(d)};
    j2.Output = Q(dir / "cd.mp4");
    // Start() returns the reason when it refuses, so an empty text means the run has begun.
    ASSERT_EQ(r1.Start(j1.Request()), "");
    ASSERT_EQ(r2.Start(j2.Request()), "");
    // Both lists exist side by side at this moment. With a shared name there would be one file,
    // and one join would read the other's inputs.
    EXPECT_EQ(QDir(Q(temp.path())).entryList(QDir::Files).size(), 2);
    // The results alone do not end the wait: both converters must also be idle again before the
    // test looks at the files and lets them go.
    dispatcher.waitUntil([&] { return done1 && done2 && c1.State() == csNone && c2.State() == csNone; },
                         std::chrono::minutes(2));
    ASSERT_TRUE(done1 && done2);
    ASSERT_EQ(done1->Outcome, TRunOutcome::Done) << done1->Message.toStdString();
    ASSERT_EQ(done2->Outcome, TRunOutcome::Done) << done2->Message.toStdString();
    // The pairs last 3 s and 7 s and come from four different clips, so swapped or mixed lists
    // cannot give the expected hashes.
    for (const auto& [out, x, y] : {std::tuple{dir / "ab.mp4", a, b}, {dir / "cd.mp4", c, d}}) {
        std::vector<QByteArray> expected = PacketHashes(x, 0);
        const std::vector<QByteArray> second = PacketHashes(y, 0);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(PacketHashes(out, 0), expected) << out;
    }
    EXPECT_TRUE(QDir(Q(temp.path())).entryList(QDir::Files).isEmpty());
}

TEST(JoinOperation, RefusesWhatWouldJoinIntoABrokenFile)
{
    TempDir dir;
    MakeClip(dir / "a.mp4", {"testsrc2=size=160x120:rate=25:duration=1", std::string(kTone) + "1"});
    MakeClip(dir / "big.mp4", {"testsrc2=size=320x240:rate=25:duration=1", std::string(kTone) + "1"});
    MakeClip(dir / "mute.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    // The first source is the measure: a message names the later file, then the first, then the
    // value found against the value wanted. The file with the line break is never created, so its
    // name is refused before it is opened.
    struct Case {
        QStringList sources;
        std::string message;
    } cases[] = {
        {{}, "Please add the video files to join."},
        {{Q(dir / "a.mp4")}, "Please add a second video file to join."},
        {{Q(dir / "a.mp4"), Q(dir / "big.mp4")},
         dir / "big.mp4" + " cannot be joined to " + dir / "a.mp4" + ": stream 0: video size 320x240 against 160x120"},
        {{Q(dir / "a.mp4"), Q(dir / "mute.mp4")},
         dir / "mute.mp4" + " cannot be joined to " + dir / "a.mp4" + ": 1 streams against 2"},
        {{Q(dir / "a.mp4"), Q(dir / "line\nbreak.mp4")},
         "A file whose name holds a line break cannot be joined - " + dir / "line\nbreak.mp4"},
    };
    for (const Case& k : cases) {
        TJoinOperation join;
        join.Sources = k.sources;
        join.Output = Q(dir / "out.mp4");
        EXPECT_EQ(Refusal([&] { join.Request(); }), k.message);
    }
    // The output may not be one of the files inside the list either.
    TJoinOperation join;
    // A file joined to itself passes the comparison of formats, so Request() succeeds here and it
    // is Start() that finds the output among the inputs.
    join.Sources = {Q(dir / "a.mp4"), Q(dir / "a.mp4")};
    join.Output = Q(dir / "a.mp4");
    Harness h;
    EXPECT_EQ(h.run.Start(join.Request()), "The output file is one of the inputs - " + Q(dir / "a.mp4"));
}

TEST(JoinOperation, RefusesInputsThatDifferInTheirClocksOrFormatsAndJoinsOtherParameterSets)
{
    TempDir dir;
    const std::string video = "testsrc2=size=160x120:rate=25:duration=2";
    const std::string tone = std::string(kTone) + "2";
    // Builds one clip and returns its path. Callers change one property at a time, so the
    // difference named in the message has a single cause.
    auto make = [&](const std::string& name, const std::vector<std::string>& sources,
                    std::vector<std::string> options = {}) {
        ClipOptions clip;
        clip.outputOptions = std::move(options);
        MakeClip(dir / name, sources, clip);
        return dir / name;
    };
    const std::string a = make("a.mp4", {video, tone});
    // 1/12800 is what the MP4 muxer picks for 25 pictures per second: it doubles 25 until it
    // reaches at least 10000. The frames are the same in the first case, and only the clock they
    // are counted in differs.
    struct Case {
        std::string other;
        std::string difference;
    } cases[] = {
        {make("tb.mp4", {video, tone}, {"video_track_timescale=90000"}), "stream 0: time base 1/90000 against 1/12800"},
        {make("fps.mp4", {"testsrc2=size=160x120:rate=30:duration=2", tone}), "stream 0: frame rate 30/1 against 25/1"},
        {make("b.mkv", {video, tone}), "container matroska,webm against mov,mp4,m4a,3gp,3g2,mj2"},
        {make("44k.mp4", {video, "sine=frequency=440:sample_rate=44100:duration=2"}),
         "stream 1: sample rate 44100 against 48000"},
        {make("stereo.mp4", {video, "aevalsrc=exprs=sin(2*PI*440*t)|sin(2*PI*440*t):s=48000:d=2"}),
         "stream 1: 2 channels against 1"},
        {make("high.mp4", {video, tone}, {"preset=medium"}),
         "stream 0: h264 profile High against Constrained Baseline"},
    };
    for (const Case& k : cases) {
        TJoinOperation join;
        join.Sources = {Q(a), Q(k.other)};
        join.Output = Q(dir / "out.mp4");
        EXPECT_EQ(Refusal([&] { join.Request(); }), k.other + " cannot be joined to " + a + ": " + k.difference);
    }

    // Other parameter sets (more reference frames) join with both halves on one clock.
    const std::string refs = make("refs.mp4", {"testsrc2=size=160x120:rate=25:duration=3", std::string(kTone) + "3"},
                                  {"refs=3"});
    // Makes sure that the parameter sets really differ; if the encoder ignored the option, the
    // join below would prove nothing.
    ASSERT_NE(ProbeMedia(Q(a)).Streams[0].ExtraData, ProbeMedia(Q(refs)).Streams[0].ExtraData);
    TJoinOperation join;
    join.Sources = {Q(a), Q(refs)};
    join.Output = Q(dir / "joined.mp4");
    Harness h;
    const TRunResult r = h.Run(join.Request());
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    const MediaInfo out = Probe(dir / "joined.mp4");
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_NEAR(out.streams[0].duration, 5.0, 0.05);
    EXPECT_NEAR(out.streams[1].duration, 5.0, 0.05);
    std::vector<double> times;
    // 2 s and 3 s at 25 pictures per second are 50 + 75 = 125.
    EXPECT_EQ(ForEachVideoFrame(dir / "joined.mp4", [&](const uint8_t*, int, int, double t) { times.push_back(t); }),
              125);
    // An even step of 0.04 s must also hold between pictures 49 and 50, where the files meet. A
    // second half on another clock would show there as a jump or in a different spacing after it.
    for (size_t i = 1; i < times.size(); ++i)
        ASSERT_NEAR(times[i] - times[i - 1], 0.04, 0.001) << "picture " << i;
}

TEST(MergeOperation, TakesTheAudioAndTheVideoByTypeRunAfterRunAndFailsWithItsMessage)
{
    TempDir dir;
    const std::string mp3 = dir / "song.mp3", video = dir / "audiofirst.mp4";
    MakeClip(mp3, {std::string(kTone) + "2"});
    MakeClip(dir / "plain.mp4", {"testsrc2=size=160x120:rate=25:duration=2", std::string(kTone) + "2"});
    Harness h;
    {
        // The same streams copied audio first: stream 0 of this file is its audio.
        TRunRequest remux;
        remux.Inputs << Q(dir / "plain.mp4");
        remux.Outputs << Q(video);
        // Here the converter is set up by hand, because no operation in this test changes the
        // order of streams. The output goes to the working path handed in; the run brings it to
        // the name in Outputs.
        remux.Configure = [&](TAVConverter& c, const QStringList& work, TOperationRun&) {
            // Fresh options, so nothing set for an earlier run of this converter takes part.
            c.ConvertOptions = TAVConvertOptions();
            c.InputFiles.Clear();
            c.InputFiles.Add(dir / "plain.mp4");
            // The order of the maps is the order of the streams in the output, so audio comes
            // first.
            c.ConvertOptions.StreamMaps.Add("0:a");
            c.ConvertOptions.StreamMaps.Add("0:v");
            c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
            c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
            c.OutputFiles.Clear();
            c.OutputFiles.Add(work.first().toStdString());
        };
        ASSERT_EQ(h.Run(std::move(remux)).Outcome, TRunOutcome::Done);
    }
    // The rest depends on this: a merge that took stream 0 as the video would now pick the audio.
    ASSERT_EQ(Probe(video).streams[0].type, "audio");

    TMergeOperation merge;
    merge.Audio = Q(mp3);
    merge.Video = Q(video);
    // One converter and one operation serve both runs. Options or maps left over from the first
    // would show as wrong streams in the second.
    for (const char* name : {"m1.mp4", "m2.mp4"}) {
        merge.Output = Q(dir / name);
        const TRunResult r = h.Run(merge.Request());
        ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        EXPECT_EQ(r.Record.Operation, "M");
        // The record puts the video first, although the audio is stream 0 of the output.
        EXPECT_EQ(r.Record.Input1, Q(video));
        EXPECT_EQ(r.Record.Input2, Q(mp3));
        MediaInfo out = Probe(dir / name);
        ASSERT_EQ(out.streams.size(), 2u) << name;
        EXPECT_EQ(out.streams[0].type, "audio");
        EXPECT_EQ(out.streams[1].type, "video");
    }

    // The roles are swapped: m1.mp4 does hold audio, so the refusal can only be about the song
    // that has no video.
    merge.Audio = Q(dir / "m1.mp4");
    merge.Video = Q(mp3);
    EXPECT_EQ(Refusal([&] { merge.Request(); }), "The file has no video stream - " + mp3);
    merge.Audio = Q(dir / "missing.mp3");
    // The video is still the song without pictures, yet the missing audio file is what gets
    // reported, so that one is looked at first.
    EXPECT_EQ(Refusal([&] { merge.Request(); }), "Cannot open the file - " + dir / "missing.mp3");

    // A container that cannot hold a video stream fails the run with a reason.
    merge.Audio = Q(mp3);
    merge.Video = Q(video);
    merge.Output = Q(dir / "m3.wav");
    const TRunResult f = h.Run(merge.Request());
    EXPECT_EQ(f.Outcome, TRunOutcome::Failed);
    EXPECT_FALSE(f.Message.isEmpty());
    // A failed run must not leave a file under the requested name that could pass for a result.
    EXPECT_FALSE(QFile::exists(Q(dir / "m3.wav")));
}

TEST(MergeOperation, CopiesWhatTheContainerTakesAndEncodesTheRest)
{
    TempDir dir;
    const std::string mp3 = dir / "song.mp3", video = dir / "clip.mp4";
    MakeClip(mp3, {std::string(kTone) + "2"});
    MakeClip(video, {"testsrc2=size=160x120:rate=25:duration=2", std::string(kTone) + "2"});
    // MP4 and Matroska can hold MP3 and H.264 as they are. WebM takes neither, so both streams
    // have to be encoded for it.
    struct Case {
        const char* name;
        bool copied;  // both streams, packet for packet
    } cases[] = {{"m.mp4", true}, {"m.mkv", true}, {"m.webm", false}};
    Harness h;
    for (const Case& k : cases) {
        TMergeOperation merge;
        merge.Audio = Q(mp3);
        merge.Video = Q(video);
        merge.Output = Q(dir / k.name);
        const TRunResult r = h.Run(merge.Request());
        ASSERT_EQ(r.Outcome, TRunOutcome::Done) << k.name << ": " << r.Message.toStdString();
        const MediaInfo out = Probe(dir / k.name);
        ASSERT_EQ(out.streams.size(), 2u) << k.name;
        EXPECT_NEAR(out.duration, 2.0, 0.1) << k.name;
        // Comparing the equality with the flag checks both directions: copied streams must match
        // packet for packet, and encoded ones must not. Output stream 0 is the song and stream 1
        // the video, which is stream 0 of its own file.
        EXPECT_EQ(PacketHashes(dir / k.name, 0) == PacketHashes(mp3, 0), k.copied) << k.name;
        EXPECT_EQ(PacketHashes(dir / k.name, 1) == PacketHashes(video, 0), k.copied) << k.name;
        if (!k.copied) {
            // Different packets alone could also come from other packaging of the same codec, so
            // the codec names are checked as well.
            EXPECT_NE(out.streams[0].codec, "mp3");
            EXPECT_NE(out.streams[1].codec, "h264");
        }
    }
}
