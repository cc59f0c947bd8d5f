// The run object every media operation goes through, on a real converter:
// work files, the output-is-an-input check, outcomes, the record, temporary
// files; and save in a profile.
#include "common/MediaMaker.h"
#include "operations/RunHarness.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "operations/TOperationRun.h"
#include "operations/TSaveOperation.h"
#include "operations/TSlideShowOperation.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Directories are left out, so the sub folder made in a later test does not show in its list.
// QDir::System adds entries such as broken links, and sorting by name lets the tests compare with
// a fixed list.
QStringList FilesIn(const std::string& dir)
{
    return QDir(Q(dir)).entryList(QDir::Files | QDir::System, QDir::Name);
}

// A file that cannot be opened reads as empty, so comparing with non-empty text also fails when
// the file is missing.
QByteArray Read(const std::string& path)
{
    QFile f(Q(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using Harness = test::RunHarness;

// A plain conversion of `input` (or a lavfi source) into the given outputs.
TRunRequest Convert(const QString& input, const QStringList& outputs, const QString& format = {})
{
    TRunRequest r;
    // With a format given, the input is a lavfi graph and not a path, so it stays out of Inputs,
    // the list that outputs are checked against.
    if (format.isEmpty())
        r.Inputs << input;
    r.Outputs = outputs;
    // value(0) gives an empty string for an empty list, where first() would assert.
    r.Record = {QStringLiteral("S"), outputs.value(0), QString(), QString()};
    // Input and format are captured by value because the request is moved into the run and this is
    // called after Convert has returned. It writes to the names in work, not to the requested
    // outputs.
    r.Configure = [input, format](TAVConverter& c, const QStringList& work, TOperationRun&) {
        // The options are set back to their defaults first, since one converter may serve several
        // runs and keeps what the last one set.
        c.ConvertOptions = TAVConvertOptions();
        c.InputFiles.Clear();
        c.InputFiles.Add(input.toStdString());
        c.ConvertOptions.InputFormats.Clear();
        c.ConvertOptions.InputFormats.Add(format.toStdString());
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        c.OutputFiles.Clear();
        for (const QString& w : work)
            c.OutputFiles.Add(w.toStdString());
    };
    return r;
}

// 60 seconds at 25 frames a second are 1500 frames, enough work for a stop to arrive while the run
// is still going.
const QString kLongSource = QStringLiteral("testsrc2=size=320x240:rate=25:duration=60");

}  // namespace

TEST(OperationRun, DoneRenamesTheWorkFileIntoPlaceAndHandsBackTheRecordTakenAtTheStart)
{
    Harness h;
    TempDir out;
    const std::string target = out / "result.mp4";
    {
        QFile old(Q(target));  // an older result of the same name is replaced only at the end
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The QFile is closed and flushed at the end of this block, so these bytes are on disk
        // before the run starts.
        old.write("older");
    }
    TRunRequest request = Convert(QStringLiteral("testsrc2=size=160x120:rate=25:duration=2"), {Q(target)},
                                  QStringLiteral("lavfi"));
    bool sawWorkFile = false;
    const TRunResult r = h.Run(std::move(request), [&] {
        // While it runs the old file is whole and the new one has a name of its own.
        EXPECT_EQ(Read(target), "older");
        // Both ends of the name are checked, so result.mp4 itself does not count. The |= keeps a
        // match once one is seen.
        for (const QString& f : FilesIn(out.path()))
            sawWorkFile |= f.startsWith("result.partial-") && f.endsWith(".mp4");
    });
    EXPECT_EQ(r.Outcome, TRunOutcome::Done);
    EXPECT_TRUE(sawWorkFile);
    EXPECT_EQ(r.Written, QStringList{Q(target)});
    EXPECT_EQ(r.Record.Operation, "S");
    EXPECT_EQ(r.Record.Input1, Q(target));
    // An exact list, so a work file left beside the result would fail here too.
    EXPECT_EQ(FilesIn(out.path()), QStringList{"result.mp4"});
    EXPECT_NEAR(Probe(target).duration, 2.0, 0.1);
    // Readable by others as any new file, not private like a temporary one.
    EXPECT_TRUE(QFileInfo(Q(target)).permissions() & QFileDevice::ReadOther);
    // back() on an empty container is undefined, so the test must end here if no progress was
    // reported.
    ASSERT_FALSE(h.progress.empty());
    EXPECT_EQ(h.progress.back(), 100);
    EXPECT_TRUE(FilesIn(h.temp.path()).isEmpty());
}

TEST(OperationRun, FailureAndStopLeaveNothingAndKeepTheFileTheyWouldReplace)
{
    TempDir out;
    const std::string target = out / "kept.mp4";
    {
        QFile old(Q(target));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the user's file");
    }
    {
        Harness h;
        const std::string text = out / "notes.mp4";
        QFile f(Q(text));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a video\n");
        // f stays in scope during the run, so it has to be closed by hand. Otherwise the text
        // could still sit in the buffer when the converter opens the file.
        f.close();
        const TRunResult r = h.Run(Convert(Q(text), {Q(target)}));
        EXPECT_EQ(r.Outcome, TRunOutcome::Failed);
        EXPECT_FALSE(r.Message.isEmpty());
        EXPECT_TRUE(r.Written.isEmpty());
        // Removed so that the list at the end can be exactly kept.mp4 after both cases.
        QFile::remove(Q(text));
    }
    {
        Harness h;
        const TRunResult r = h.Run(Convert(kLongSource, {Q(target)}, QStringLiteral("lavfi")),
                                   [&] { h.run.Stop(); });
        EXPECT_EQ(r.Outcome, TRunOutcome::Stopped);
        EXPECT_TRUE(r.Written.isEmpty());
    }
    EXPECT_EQ(FilesIn(out.path()), QStringList{"kept.mp4"});
    EXPECT_EQ(Read(target), "the user's file");
}

TEST(OperationRun, ARecordingThatIsStoppedKeepsAPlayableFile)
{
    Harness h;
    TempDir out;
    const std::string target = out / "recording.mkv";
    TRunRequest request = Convert(kLongSource, {Q(target)}, QStringLiteral("lavfi"));
    // The same source and the same Stop end as Stopped in the test above; this flag turns that
    // outcome into Done and has the file renamed into place.
    request.StopIsSuccess = true;
    request.KeepPartialOnFailure = true;
    request.Record = {QStringLiteral("R"), QString(), QString(), Q(target)};
    const TRunResult r = h.Run(std::move(request), [&] { h.run.Stop(); });
    EXPECT_EQ(r.Outcome, TRunOutcome::Done);
    EXPECT_EQ(r.Written, QStringList{Q(target)});
    EXPECT_EQ(FilesIn(out.path()), QStringList{"recording.mkv"});
    // Decoding frames shows that the file was closed properly and not just left on disk. Only a
    // few of the 1500 are asked for, as the stop can come early.
    EXPECT_GT(ForEachVideoFrame(target), 5);
}

TEST(OperationRun, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    const std::string clip = dir / "clip.mp4";
    MakeClip(clip, {"testsrc2=size=160x120:rate=25:duration=1"});
    const QByteArray original = Read(clip);
    // The folder has to exist, because the system resolves sub/../clip.mp4 through it.
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(clip, dir / "link.mp4");
    // The working directory belongs to the whole process. It is changed for the two relative names
    // and must be put back for the tests that follow; the loop uses EXPECT, which does not return
    // early, so the restore is reached.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(Q(dir.path()));
    const QString sameNames[] = {Q(clip), Q(dir / "sub/../clip.mp4"), Q(dir / "./clip.mp4"), Q(dir / "link.mp4"),
                                 QStringLiteral("clip.mp4"), QStringLiteral("sub/../clip.mp4")};
    for (const QString& name : sameNames) {
        Harness h;
        // The input as a list would name it: inside the request's inputs.
        TRunRequest request = Convert(Q(dir / "other.mp4"), {name});
        // The clip comes second, after other.mp4, which does not exist, so a check of the first
        // input alone would miss it.
        request.Inputs << Q(clip);
        // Start returns the error text, or an empty string when the run has begun. A refused run
        // is over at once, so there is nothing to wait for.
        const QString error = h.run.Start(std::move(request));
        EXPECT_EQ(error, "The output file is one of the inputs - " + name) << name.toStdString();
        EXPECT_EQ(h.converter.State(), csNone);
    }
    QDir::setCurrent(cwd);
    EXPECT_EQ(Read(clip), original);
    EXPECT_EQ(FilesIn(dir.path()), (QStringList{"clip.mp4", "link.mp4"}));
    // The same stem with another extension is another file, even though clip.mkv does not exist.
    EXPECT_FALSE(TOperationRun::SameFile(Q(clip), Q(dir / "clip.mkv")));
}

TEST(OperationRun, TemporaryFilesLiveAsLongAsTheRunAndASecondStartWaits)
{
    Harness h;
    TempDir out;
    QString temp;
    TRunRequest request = Convert(kLongSource, {Q(out / "a.mp4")}, QStringLiteral("lavfi"));
    // The original is copied out before it is replaced; calling request.Configure from inside the
    // new one would call itself without end.
    auto configure = request.Configure;
    request.Configure = [&](TAVConverter& c, const QStringList& work, TOperationRun& run) {
        temp = run.TempFile(QStringLiteral(".txt"));
        configure(c, work, run);
    };
    const TRunResult r = h.Run(std::move(request), [&] {
        EXPECT_TRUE(QFileInfo::exists(temp));
        EXPECT_TRUE(temp.startsWith(Q(h.temp.path())));
        // The refusal comes back as text and leaves the first run going, which is why Stop is
        // still needed after it.
        EXPECT_EQ(h.run.Start(Convert(kLongSource, {Q(out / "b.mp4")}, QStringLiteral("lavfi"))),
                  "The previous run has not finished yet.");
        h.run.Stop();
    });
    EXPECT_EQ(r.Outcome, TRunOutcome::Stopped);
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(FilesIn(out.path()).isEmpty());

    // A set-up that throws starts nothing and leaves nothing.
    TRunRequest failing = Convert(kLongSource, {Q(out / "c.mp4")}, QStringLiteral("lavfi"));
    failing.Configure = [&](TAVConverter&, const QStringList&, TOperationRun& run) {
        // The temporary file is made before the throw, so the checks below show that a failed
        // set-up still removes it.
        temp = run.TempFile(QStringLiteral(".txt"));
        throw std::runtime_error("no such profile");
    };
    // The exception does not leave Start: its text becomes the returned error, and the same run
    // object can be used again after the earlier stop.
    EXPECT_EQ(h.run.Start(std::move(failing)), "no such profile");
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(FilesIn(out.path()).isEmpty());
}

TEST(SaveOperation, WritesTheProfileWithItsExtensionAndRecordsTheWrittenPath)
{
    Harness h;
    TempDir dir;
    const std::string source = dir / "source.mkv";
    MakeClip(source, {"testsrc2=size=320x240:rate=25:duration=1", "sine=duration=1"});
    TAVProfileList profiles;
    // If this were carried over, the probe below would not report mp3.
    FillMainProfiles(profiles);
    // A previous job's options do not carry over.
    h.converter.ConvertOptions.OutputFormat = "matroska";
    TSaveOperation save;
    save.Source = Q(source);
    // The typed extension gives way to the profile's: typed.avi becomes typed.mp3, in the path, on
    // disk and in the record.
    save.Output = Q(dir / "typed.avi");
    save.Profile = profiles.FindByDescription("MP3 Audio");
    save.AudioFilters = QStringLiteral("volume=0.5");
    EXPECT_EQ(save.OutputPath(), Q(dir / "typed.mp3"));
    const TRunResult r = h.Run(save.Request());
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Record.Operation, "S");
    EXPECT_EQ(r.Record.Input1, Q(dir / "typed.mp3"));
    const MediaInfo info = Probe(dir / "typed.mp3");
    EXPECT_EQ(info.format, "mp3");
    // The source has a video and an audio stream, so a single stream shows that the video was
    // dropped. The ASSERT also guards the index on the next line.
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].bitRate, 192000);

    save.Profile = nullptr;
    // A missing profile is reported by an exception from Request, before there is a request to
    // hand to Start.
    EXPECT_THROW(save.Request(), std::invalid_argument);
}

TEST(OperationRun, WorkOfItsOwnEndsLikeAConversionDoneFailedOrStopped)
{
    TempDir dir;
    test::RunHarness h;
    const std::string out = dir / "out.bin";
    // Builds a request with a Task in place of Configure and without inputs, so the run does the
    // task's work and no conversion.
    auto request = [&](std::function<bool(const QStringList&, TRunTaskControl&)> task) {
        TRunRequest r;
        r.Outputs << Q(out);
        r.Record = {QStringLiteral("C"), QString(), QString(), Q(out)};
        r.Task = std::move(task);
        return r;
    };

    // Done: what the task wrote is renamed into place, with its progress.
    const TRunResult done = h.Run(request([](const QStringList& work, TRunTaskControl& control) {
        QFile f(work.first());
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write");
        for (int i = 1; i <= 4; ++i) {
            f.write("data");
            // Progress is given as a fraction: 0.25, 0.5, 0.75 and 1.0, the last of which arrives
            // as 100.
            control.SetProgress(i / 4.0);
        }
        return true;
    }));
    EXPECT_EQ(done.Outcome, TRunOutcome::Done);
    EXPECT_EQ(done.Written, QStringList{Q(out)});
    EXPECT_EQ(Read(out), "datadatadatadata");
    ASSERT_FALSE(h.progress.empty());
    EXPECT_EQ(h.progress.back(), 100);

    // Failed: the message is the task's, the earlier result stays as it was.
    const TRunResult failed = h.Run(request([](const QStringList& work, TRunTaskControl&) -> bool {
        // Half a result goes into the work file only, so out.bin must still hold the four "data"
        // of the first run.
        QFile f(work.first());
        if (f.open(QIODevice::WriteOnly))
            f.write("half");
        throw std::runtime_error("Cannot decode the video: Invalid data found when processing input");
    }));
    EXPECT_EQ(failed.Outcome, TRunOutcome::Failed);
    EXPECT_EQ(failed.Message, "Cannot decode the video: Invalid data found when processing input");
    EXPECT_EQ(Read(out), "datadatadatadata");
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"out.bin"});

    // Stopped: Stop reaches the task, which ends early; nothing is kept.
    QFile::remove(Q(out));
    // The result of the failed run is still stored here, and without the reset the wait below
    // would end at once on it.
    h.result.reset();
    // Start is called directly, not through the harness's Run, because the checks below have to
    // happen while the task is still looping.
    ASSERT_EQ(h.run.Start(request([](const QStringList&, TRunTaskControl& control) {
                  while (!control.StopRequested())
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  // False after a stop request ends as Stopped, not as Failed.
                  return false;
              })),
              "");
    EXPECT_TRUE(h.run.Running());
    EXPECT_EQ(h.run.Start(request([](const QStringList&, TRunTaskControl&) { return true; })),
              "The previous run has not finished yet.");
    h.run.Stop();
    h.dispatcher.waitUntil([&] { return h.result.has_value(); }, std::chrono::seconds(30));
    ASSERT_TRUE(h.result.has_value());
    EXPECT_EQ(h.result->Outcome, TRunOutcome::Stopped);
    EXPECT_TRUE(FilesIn(dir.path()).isEmpty());
}

TEST(OperationRun, OnFinishedMayStartTheNextRunOnTheSameConverter)
{
    TempDir out;
    const std::string text = out / "notes.mp4";
    {
        QFile f(Q(text));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a video\n");
    }
    struct Case {
        const char* name;
        TRunRequest first;
        bool stop;
        TRunOutcome outcome;
    } cases[] = {
        {"failed at set-up", Convert(Q(text), {Q(out / "a.mp4")}), false, TRunOutcome::Failed},
        {"stopped", Convert(kLongSource, {Q(out / "b.mp4")}, QStringLiteral("lavfi")), true, TRunOutcome::Stopped},
        {"done", Convert(QStringLiteral("testsrc2=size=160x120:rate=25:duration=1"), {Q(out / "c.mp4")},
                         QStringLiteral("lavfi")),
         false, TRunOutcome::Done},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h;
        const std::string next = out / (std::string(k.name) + " next.mp4");
        std::vector<TRunOutcome> outcomes;
        // Starts as non-empty text, so the check after the run also fails if OnFinished was never
        // called.
        QString refused = QStringLiteral("not asked");
        // This takes the place of the harness's own handler, so it has to store h.result itself.
        // It is called once for each run, and the number of outcomes tells the first from the
        // second.
        h.run.OnFinished = [&](const TRunResult& r) {
            outcomes.push_back(r.Outcome);
            h.result = r;
            if (outcomes.size() == 1) {
                h.result.reset();  // wait on for the second run
                refused = h.run.Start(Convert(QStringLiteral("testsrc2=size=160x120:rate=25:duration=1"), {Q(next)},
                                              QStringLiteral("lavfi")));
                // A refused start brings no second call, so the first result is put back to end
                // the wait.
                if (!refused.isEmpty())
                    h.result = r;
            }
        };
        // Only the "stopped" case passes a callback; the other two pass an empty function and run
        // to their own end.
        h.Run(std::move(k.first), k.stop ? std::function<void()>([&] { h.run.Stop(); }) : std::function<void()>());
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.front(), k.outcome);
        if (refused.isEmpty()) {
            ASSERT_EQ(outcomes.size(), 2u);
            EXPECT_EQ(outcomes.back(), TRunOutcome::Done);
            EXPECT_NEAR(Probe(next).duration, 1.0, 0.1);
        }
    }
}

TEST(OperationRun, AStopEndsASlideShowWithinASecond)
{
    TempDir out;
    // Each photo shown for ten minutes: one decoded picture stands for 15000.
    TSlideShowOperation show;
    for (int i = 0; i < 2; ++i) {
        const std::string photo = out / ("p" + std::to_string(i) + ".png");
        // One second at one frame a second gives a single picture.
        MakeClip(photo, {"testsrc2=size=1600x1200:rate=1:duration=1"});
        show.Photos << Q(photo);
    }
    show.Seconds = 600;
    show.Width = 640;
    show.Height = 360;
    show.RateNum = 25;
    show.Output = Q(out / "show.mp4");
    struct Case {
        const char* name;
        TRunRequest request;
        int64_t written;  // stop once the work file holds this many bytes
    } cases[] = {{"slide show", show.Request(), 32 * 1024}};
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h;
        ASSERT_TRUE(h.run.Start(std::move(k.request)).isEmpty());
        // Gives the size of the largest work file, or 0 while there is none yet.
        auto workBytes = [&] {
            int64_t bytes = 0;
            for (const auto& e : std::filesystem::directory_iterator(out.path()))
                if (e.path().filename().string().find(".partial-") != std::string::npos)
                    bytes = std::max<int64_t>(bytes, static_cast<int64_t>(e.file_size()));
            return bytes;
        };
        // The zero time point means that Stop has not been called yet.
        std::chrono::steady_clock::time_point stopped{};
        h.dispatcher.waitUntil(
            [&] {
                // The condition is tried again and again, so the first test keeps Stop to one call
                // and skips the folder scan afterwards. At least 32768 bytes and some converted
                // time show that encoding is truly under way.
                if (stopped == std::chrono::steady_clock::time_point{} && workBytes() >= k.written &&
                    h.converter.ConvertedDuration() > 0) {
                    stopped = std::chrono::steady_clock::now();
                    h.run.Stop();
                }
                // Waits for the converter to be idle as well as for the result, so the measured
                // time covers the whole shutdown.
                return h.result.has_value() && h.converter.State() == csNone;
            },
            std::chrono::minutes(2));
        // If Stop was never reached, stopped is still zero and the difference is normally far
        // above the limit, so the test does not pass by accident.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
        ASSERT_TRUE(h.result.has_value());
        EXPECT_EQ(h.result->Outcome, TRunOutcome::Stopped);
        EXPECT_LT(took.count(), 1000);
    }
    // Only the two photos remain: neither show.mp4 nor its work file is left.
    EXPECT_EQ(FilesIn(out.path()), (QStringList{"p0.png", "p1.png"}));
}
