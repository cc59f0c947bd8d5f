// Cut, join and merge as operations on a real converter: what each writes,
// what each refuses before starting, and the record each hands back.
#include "common/MediaMaker.h"
#include "operations/RunHarness.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "operations/TCutOperation.h"
#include "operations/TJoinOperation.h"
#include "operations/TMergeOperation.h"
#include "operations/TOperationRun.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <optional>

extern "C" {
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
    // Callers compare the text exactly, so a missing refusal shows up as an empty string against
    // the expected message. Something thrown that is not a std::exception passes through to the
    // test framework.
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
    // Timestamps are left out on purpose: a join has to shift the times of the second file, while
    // the coded bytes must stay as they were.
    std::vector<QByteArray> hashes;
    AVFormatContext* ic = nullptr;
    // On failure avformat_open_input() frees the context itself, so this early return has nothing
    // to clean up.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return hashes;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == index)
            hashes.push_back(QCryptographicHash::hash(
                QByteArrayView(reinterpret_cast<const char*>(pkt->data), pkt->size), QCryptographicHash::Sha1));
        // Packets of other streams need this too, since av_read_frame() hands over a reference
        // whichever stream it read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return hashes;
}

// The caller appends the length in seconds, so adding "2" gives a tone of two seconds.
const char* kTone = "sine=frequency=440:sample_rate=48000:duration=";

}  // namespace

TEST(CutOperation, KeepsTheSectionInBothStreamsInTheProfileAndRecordsIt)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    ClipOptions clip;
    // At 25 frames a second a key frame every 125 frames means one every 5 s, and with scene
    // detection off no others appear. Key frames therefore lie at 0, 5 and 10 s, which the copy
    // below depends on.
    clip.outputOptions = {"g=125", "keyint_min=125", "sc_threshold=0"};
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=12", std::string(kTone) + "12"}, clip);
    TAVProfileList profiles;
    FillMainProfiles(profiles);

    TCutOperation cut;
    cut.Source = Q(src);
    cut.Output = Q(dir / "part.avi");  // the profile's extension wins
    // 6 s lies between the key frames at 5 and 10 s, so a length of 9 - 6 = 3 s shows that the
    // re-encoded cut does not fall back to a key frame.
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
    // One frame at 25 frames a second lasts 0.040 s, so the video may be off by a single frame.
    EXPECT_NEAR(out.streams[0].duration, 3.0, 0.041);
    EXPECT_NEAR(out.streams[1].duration, 3.0, 0.03);

    // An end past the duration is cut to it; a copy says where it really starts.
    cut.Begin = 7;
    // The clip ends at 12 s, so the end becomes 12. Copying has to begin at the key frame before 7
    // s, which is 5 s, and that gives 12 - 5 = 7 s instead of the 5 s asked for.
    cut.End = 100;
    cut.Mode = TCutMode::Copy;
    cut.Output = Q(dir / "copy.mkv");
    QString notice;
    const TRunResult c = h.Run(cut.Request(&notice));
    ASSERT_EQ(c.Outcome, TRunOutcome::Done) << c.Message.toStdString();
    EXPECT_EQ(notice, "Without re-encoding the cut starts at the key frame at 5.000 s.");
    EXPECT_NEAR(Probe(dir / "copy.mkv").duration, 7.0, 0.1);
}

TEST(CutOperation, RefusesASectionThatIsEmptyOrOutsideTheFile)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=2"});
    TAVProfileList profiles;
    FillMainProfiles(profiles);
    // The first two sections also lie past the end of the 2 s clip, yet the message is about their
    // order, so that check comes first. A begin of exactly 2 is already too late. The last section
    // is valid, which leaves the missing profile as the one thing to refuse.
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
        // The refusal comes from building the request, so no harness or converter is needed here.
        EXPECT_EQ(Refusal([&] { cut.Request(); }), k.message) << k.begin << ".." << k.end;
    }
}

TEST(JoinOperation, JoinsPacketsUnchangedWhateverTheNamesHoldAndRemovesItsList)
{
    TempDir dir;
    // Blanks, quotes and backslashes all reach the demuxer as they are.
    const std::string a = dir / "it's a clip.mp4", b = dir / "back\\slash \"b\".mp4";
    // Both clips share size, frame rate and sample rate, as packets can be joined without
    // re-encoding only when the streams match. The lengths differ, 2 s and 3 s, and should add up
    // to about 5 s.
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
    EXPECT_NEAR(Probe(dir / "joined.mp4").duration, Probe(a).duration + Probe(b).duration, 0.05);
    for (int s = 0; s < 2; ++s) {
        // The joined stream must hold the packets of the first file followed by those of the
        // second. Comparing the whole lists catches a lost, repeated, changed or misplaced packet.
        // Stream 0 is the video and stream 1 the tone.
        std::vector<QByteArray> expected = PacketHashes(a, s);
        const std::vector<QByteArray> second = PacketHashes(b, s);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(PacketHashes(dir / "joined.mp4", s), expected) << "stream " << s;
    }
    // The output went to `dir`, so a file found in the harness's own folder would be a leftover of
    // the run.
    EXPECT_TRUE(QDir(Q(h.temp.path())).entryList(QDir::Files).isEmpty());
}

TEST(JoinOperation, RefusesWhatWouldJoinIntoABrokenFile)
{
    TempDir dir;
    // The first file sets the measure for the others: `big` differs from it in picture size alone,
    // `mute` in having one stream instead of two.
    MakeClip(dir / "a.mp4", {"testsrc2=size=160x120:rate=25:duration=1", std::string(kTone) + "1"});
    MakeClip(dir / "big.mp4", {"testsrc2=size=320x240:rate=25:duration=1", std::string(kTone) + "1"});
    MakeClip(dir / "mute.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    // The file with the line break is never created. Getting the message about its name, and not
    // one about opening it, shows that names are checked before the files are read.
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
    // The same file twice is a valid list, so Request() does not throw. The clash with the output
    // is found by Start(), which returns its message instead of throwing it.
    join.Sources = {Q(dir / "a.mp4"), Q(dir / "a.mp4")};
    join.Output = Q(dir / "a.mp4");
    Harness h;
    EXPECT_EQ(h.run.Start(join.Request()), "The output file is one of the inputs - " + Q(dir / "a.mp4"));
}

TEST(MergeOperation, TakesTheAudioAndTheVideoByTypeRunAfterRunAndFailsWithItsMessage)
{
    TempDir dir;
    const std::string mp3 = dir / "song.mp3", video = dir / "audiofirst.mp4";
    MakeClip(mp3, {std::string(kTone) + "2"});
    MakeClip(dir / "plain.mp4", {"testsrc2=size=160x120:rate=25:duration=2", std::string(kTone) + "2"});
    // One harness serves all the runs of this test, so options or stream maps left over from an
    // earlier run would show in a later one.
    Harness h;
    {
        // The same streams copied audio first: stream 0 of this file is its audio.
        TRunRequest remux;
        remux.Inputs << Q(dir / "plain.mp4");
        remux.Outputs << Q(video);
        remux.Configure = [&](TAVConverter& c, const QStringList& work, TOperationRun&) {
            c.ConvertOptions = TAVConvertOptions();
            c.InputFiles.Clear();
            c.InputFiles.Add(dir / "plain.mp4");
            // The order of the maps sets the order of the output streams, so the audio becomes
            // stream 0 and the video stream 1.
            c.ConvertOptions.StreamMaps.Add("0:a");
            c.ConvertOptions.StreamMaps.Add("0:v");
            c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
            c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
            c.OutputFiles.Clear();
            // The converter writes to the work name it is given. The run moves that file to its
            // final name afterwards.
            c.OutputFiles.Add(work.first().toStdString());
        };
        ASSERT_EQ(h.Run(std::move(remux)).Outcome, TRunOutcome::Done);
    }
    // With the video first, a merge that simply took stream 0 as the video would pass as well, so
    // the order is confirmed before going on.
    ASSERT_EQ(Probe(video).streams[0].type, "audio");

    TMergeOperation merge;
    merge.Audio = Q(mp3);
    merge.Video = Q(video);
    // The second pass repeats the merge with nothing but the output changed. Maps kept from the
    // first pass would give more than two streams.
    for (const char* name : {"m1.mp4", "m2.mp4"}) {
        merge.Output = Q(dir / name);
        const TRunResult r = h.Run(merge.Request());
        ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        EXPECT_EQ(r.Record.Operation, "M");
        // The record names the video first and the audio second, the reverse of the stream order
        // in the written file.
        EXPECT_EQ(r.Record.Input1, Q(video));
        EXPECT_EQ(r.Record.Input2, Q(mp3));
        MediaInfo out = Probe(dir / name);
        ASSERT_EQ(out.streams.size(), 2u) << name;
        EXPECT_EQ(out.streams[0].type, "audio");
        EXPECT_EQ(out.streams[1].type, "video");
    }

    // The audio side is valid here, as m1.mp4 has a sound stream, so the refusal can only concern
    // the video side.
    merge.Audio = Q(dir / "m1.mp4");
    merge.Video = Q(mp3);
    EXPECT_EQ(Refusal([&] { merge.Request(); }), "The file has no video stream - " + mp3);
    // Video is still the MP3 and would be refused too. The message about the missing file shows
    // that the audio is looked at first.
    merge.Audio = Q(dir / "missing.mp3");
    EXPECT_EQ(Refusal([&] { merge.Request(); }), "Cannot open the file - " + dir / "missing.mp3");

    // A container that cannot hold a video stream fails the run with a reason.
    merge.Audio = Q(mp3);
    // Both inputs are valid again, so Request() passes and the failure arises in the run itself,
    // reported as an outcome and not thrown.
    merge.Video = Q(video);
    merge.Output = Q(dir / "m3.wav");
    const TRunResult f = h.Run(merge.Request());
    EXPECT_EQ(f.Outcome, TRunOutcome::Failed);
    EXPECT_FALSE(f.Message.isEmpty());
    EXPECT_FALSE(QFile::exists(Q(dir / "m3.wav")));
}
