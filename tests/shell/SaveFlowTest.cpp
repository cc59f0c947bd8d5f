// "Save" driven through the main window in the offscreen platform: a loaded
// file, a profile chosen in CMBPROFILE, the save dialog answered by the test,
// the conversion run on AVConverter1 with the program's dispatcher, then the
// message, the History record and the progress bar checked.
#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "convert/TAVCustomProfile.h"
#include "convert/TAVProfileList.h"
#include "editing/EditorTab.h"
#include "runtime/AVLog.h"
#include "runtime/qt/QtDispatcher.h"
#include "core/Prompts.h"
#include "editing/SaveController.h"
#include "operations/TSaveOperation.h"
#include "shell/PlaybackControls.h"
#include "shell/ActivityView.h"
#include "shell/PlayerPane.h"
#include "core/TSaveDialog.h"
#include "shell/TVantel1.h"
#include "editing/CutJoinMergeTab.h"
#include "capture/CaptureTab.h"
#include "data/TDataStores.h"
#include "core/THistGrid.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "common/RunCommand.h"

extern "C" {
#include <libavformat/avformat.h>
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace
// QString belongs to. These macros open that namespace when Qt was built with one and expand to
// nothing otherwise.
QT_BEGIN_NAMESPACE
// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// Answers the program's dialogs from prepared values and records what it was told, so a click on
// "Save" runs through without a modal dialog blocking the test. The vectors keep their texts in
// order of arrival and are not cleared here; a test that counts texts must clear them itself or
// count on from earlier ones.
class TestPrompts : public IPrompts {
public:
    std::vector<QString> messages, errors, questions;
    // Taken from the front, one per dialog. A dialog that finds the queue empty is cancelled as
    // well, which is how a test cancels without pushing anything.
    std::deque<QString> saveAnswers;  // empty answer = cancel
    bool answerYes = true;
    int saveAsked = 0;
    QString lastFilter, lastSelected, lastSuffix;

    void ShowMessage(QWidget*, const QString& text) override { messages.push_back(text); }
    void ShowError(QWidget*, const QString& text) override { errors.push_back(text); }
    bool AskYesNo(QWidget*, const QString& text) override
    {
        questions.push_back(text);
        return answerYes;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&, const QString&, bool) override
    {
        return {};
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString& filter, const QString& selected,
                     const QString& suffix) override
    {
        // Counted before the answer is looked up, so a cancelled dialog counts too and a test can
        // tell "asked and cancelled" from "not asked at all".
        ++saveAsked;
        lastFilter = filter;
        lastSelected = selected;
        lastSuffix = suffix;
        if (saveAnswers.empty())
            return {};
        QString answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    // Questions are left out on purpose of the sum: being asked is not yet being told how a save
    // ended.
    size_t Told() const { return messages.size() + errors.size(); }
};

struct HistoryRow {
    QString op, in1, in2, out;
};

// Media shared by the tests (made once).
struct Media {
    TempDir dir;
    std::string clip1080;  // 20 s, 1920x1080, with audio
    std::string longAudio;  // 220 s, audio only
};
// A pointer, so that the clips are made in SetUpTestSuite, not during static initialisation, and
// their folder is removed when TearDownTestSuite deletes the object.
Media* media = nullptr;

// Gives each test a new window, its own temporary folder and its own prompts, while the clips and
// the dispatcher are shared by the suite. A test sets the source, profile and dialog answer,
// clicks "Save" and waits with WaitIdle(), then compares the prompts, the output folder, the
// History table and the recorded progress.
class SaveFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureRegistered();
        media = new Media;
        media->clip1080 = media->dir / "source clip.mkv";
        // Few pictures per second keep the 1080p decode cheap; the profiles
        // still produce 29.97 fps.
        MakeClip(media->clip1080,
                 {"testsrc2=size=1920x1080:rate=5:duration=20", "sine=frequency=440:sample_rate=44100:duration=20"},
                 {"libx264", "aac", "", {"preset=ultrafast"}, 0, 0});
        media->longAudio = media->dir / "long.mka";
        MakeClip(media->longAudio, {"sine=frequency=300:sample_rate=22050:duration=220"}, {"", "libvorbis", "", {}, 0, 0});
        // Holds the dispatcher this suite installs. It is set as the default before the first
        // window is built, and stays the same one for every test.
        previousDispatcher = std::make_shared<QtDispatcher>();
        SetDefaultDispatcher(previousDispatcher);
    }
    static void TearDownTestSuite()
    {
        // The default is taken back before the suite drops its own reference, so the dispatcher is
        // no longer installed when it goes.
        SetDefaultDispatcher(nullptr);
        previousDispatcher.reset();
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // Read before the directory changes, because TearDown returns to it. The change comes
        // before the window is built, so relative paths used from its construction on resolve
        // inside this test's folder.
        previousDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        // Installed before the window exists, so nothing the window does can reach the real
        // dialogs. The former prompts are kept for TearDown.
        oldPrompts = SetPrompts(prompts);
        window = std::make_unique<TVantel1>(QStringList{"vantelo"});
        // The save's job: its values as the activity view shows them.
        QObject::connect(&window->Core.Activity, &TActivity::JobStarted, [this](TJob* job) {
            jobKinds.push_back(job->Kind());
            progress.push_back(job->Value());
            QObject::connect(job, &TJob::Changed, [this, job] {
                // Changed may arrive with the value unmoved, so equal neighbours are dropped: 0,
                // 0, 7, 7, 100 is kept as 0, 7, 100. The size of the list thus counts real moves
                // of the bar.
                if (progress.empty() || progress.back() != job->Value())
                    progress.push_back(job->Value());
            });
        });
        // A folder of its own below the work folder, so that FilesIn(outDir) lists what the saves
        // left there and not the program's data files.
        outDir = work.path() + "/out";
        QDir().mkpath(outDir);
    }
    void TearDown() override
    {
        // The window goes first, while the test prompts and the work folder are still in place,
        // because destroying it may have to stop a running save. After a test that already reset
        // it, this does nothing.
        window.reset();
        SetPrompts(oldPrompts);
        QDir::setCurrent(previousDir);
    }

    // Chooses the profile, answers the dialog with `answer`, clicks "Save" and
    // waits for the run to end and the user to be told.
    void Save(int profileIndex, const QString& answer, const QString& source)
    {
        // Source, profile and answer must be in place before the click, since the click itself
        // starts the run.
        window->State.CURRENT_PATH = source;
        window->Editor->CMBPROFILE->setCurrentIndex(profileIndex);
        prompts->saveAnswers.push_back(answer);
        // Cleared so that both lists describe this run alone when a test saves several times.
        progress.clear();
        jobKinds.clear();
        // Taken before the click and compared after the wait. A success message and an error both
        // satisfy the check, so the caller still has to test which of them came.
        const size_t told = prompts->Told();
        window->Pane->SaveBtn->click();
        WaitIdle();
        EXPECT_GT(prompts->Told(), told);
    }

    // The converter's own wait runs the dispatcher's queued calls at once
    // (QTest::qWaitFor would sleep between them).
    void WaitIdle()
    {
        EXPECT_TRUE(window->AVConverter1->WaitFor(std::chrono::minutes(2)));
        // Delivers Qt events still queued after the converter has finished, so the checks that
        // follow see the widgets in their final state.
        QCoreApplication::processEvents();
    }

    // Sorted by name, so expected lists must be in alphabetical order. Folders and hidden files do
    // not appear.
    QStringList FilesIn(const QString& dir) const { return QDir(dir).entryList(QDir::Files, QDir::Name); }

    // The History table's records, oldest first.
    std::vector<HistoryRow> History() const
    {
        std::vector<HistoryRow> rows;
        // This is the window's own table, not a copy. Reading moves its current record, which ends
        // on the last one.
        TTable& t = window->Core.Stores->ClientDataSet2();
        for (int i = 0; i < t.RecordCount(); ++i) {
            t.MoveTo(i);
            rows.push_back({t.AsString("Operation"), t.AsString("PathInpt1"), t.AsString("PathInpt2"),
                            t.AsString("PathOut")});
        }
        return rows;
    }

    static std::shared_ptr<QtDispatcher> previousDispatcher;
    QTemporaryDir work;
    QString previousDir, outDir;
    std::shared_ptr<TestPrompts> prompts = std::make_shared<TestPrompts>();
    std::shared_ptr<IPrompts> oldPrompts;
    std::unique_ptr<TVantel1> window;
    std::vector<int> progress;
    std::vector<TJobKind> jobKinds;
};
std::shared_ptr<QtDispatcher> SaveFlowTest::previousDispatcher;

}  // namespace

TEST_F(SaveFlowTest, ComboListsTheFourProfilesAndStartsOnTheFirst)
{
    QComboBox* combo = window->Editor->CMBPROFILE;
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), "IPhone MPEG4 Video");
    EXPECT_EQ(combo->itemText(1), "IPhone H264 Video");
    EXPECT_EQ(combo->itemText(2), "AAC Audio");
    EXPECT_EQ(combo->itemText(3), "MP3 Audio");
    EXPECT_EQ(combo->currentIndex(), 0);
    // A combo index is also the index in the profile list; comparing the pointers shows that the
    // very object from the list is used.
    for (int i = 0; i < 4; ++i) {
        combo->setCurrentIndex(i);
        EXPECT_EQ(window->Save->GetCurrProfile(), window->Core.Profiles->Profiles(i));
    }
    combo->setCurrentIndex(-1);
    EXPECT_EQ(window->Save->GetCurrProfile(), nullptr);
    // The largest 64-bit value, which no real file reaches, so the recording time does not cut a
    // save short. LongFileIsSavedWhole checks the effect.
    EXPECT_EQ(window->AVConverter1->ConvertOptions.RecordingTime, INT64_MAX);
}

TEST_F(SaveFlowTest, EachProfileSavesTheLoadedFileWhereTheUserChose)
{
    // Measured with the same Probe as the results, so container rounding in the source does not
    // count against the saved files.
    const double sourceDuration = Probe(media->clip1080).duration;
    struct Case {
        int index;
        QString typed;     // the name answered in the dialog (another folder than the source)
        QString written;   // with the profile's extension
        std::string video; // empty: audio only
        std::string audio;
        std::string format;
    } cases[] = {
        {0, "mpeg4.avi", "mpeg4.mp4", "mpeg4", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
        {1, "h264.avi", "h264.mp4", "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
        {2, "aac.wav", "aac.mp4", "", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
        // After the MP4 ones on the same converter: still a real MP3.
        {3, "music", "music.mp3", "", "mp3", "mp3"},
    };
    const QString source = QString::fromStdString(media->clip1080);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.written.toStdString());
        const size_t before = History().size();
        // The exact count below needs an empty list, as messages from the previous case would
        // still be in it. Errors are not cleared, because one error ends the test.
        prompts->messages.clear();
        Save(k.index, outDir + "/" + k.typed, source);
        // The streamed text is evaluated only when the assertion fails, so front() is not called
        // on an empty vector.
        ASSERT_TRUE(prompts->errors.empty()) << prompts->errors.front().toStdString();
        const QString written = outDir + "/" + k.written;
        ASSERT_EQ(prompts->messages.size(), 1u);
        EXPECT_EQ(prompts->messages[0], "Saved Audio/Video File as - " + written);

        // The History record names the written file as its first input, and
        // the grid shows it at once.
        const std::vector<HistoryRow> history = History();
        ASSERT_EQ(history.size(), before + 1);
        EXPECT_EQ(history.back().op, "S");
        EXPECT_EQ(history.back().in1, written);
        EXPECT_TRUE(history.back().in2.isEmpty());
        EXPECT_TRUE(history.back().out.isEmpty());
        // The grid must have as many rows as the table has records without being reopened.
        EXPECT_EQ(window->CutJoinMerge->Grid1->model()->rowCount(), static_cast<int>(history.size()));

        // The bar rose to 100 and was hidden at the end.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 100);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // Equal neighbours were dropped and the list is sorted, so more than three entries means
        // at least four different values: 0, 100 and two or more between.
        EXPECT_GT(progress.size(), 3u);  // moved by the run, not only by the end
        // isHidden() reads the widget's own flag and works although this test does not show the
        // window. isVisible() would be false here in any case.
        EXPECT_TRUE(window->Pane->Activity->isHidden());
        EXPECT_EQ(jobKinds, std::vector<TJobKind>{TJobKind::Save});
        EXPECT_FALSE(window->Core.Activity.Busy());

        MediaInfo info = Probe(written.toStdString());
        EXPECT_EQ(info.format, k.format);
        // Encoders write whole frames, so the length cannot match exactly: an MP3 frame at 48000
        // Hz is 1152 samples, or 0.024 s.
        EXPECT_NEAR(info.duration, sourceDuration, 0.1);
        ASSERT_EQ(info.streams.size(), k.video.empty() ? 1u : 2u);
        // Audio is expected last: the second stream after video, or the single one. For an
        // audio-only profile front() and back() are the same stream.
        const StreamInfo& a = info.streams.back();
        EXPECT_EQ(a.codec, k.audio);
        EXPECT_EQ(a.sampleRate, 48000);
        EXPECT_EQ(a.channels, 2);
        if (k.audio == "mp3") {
            EXPECT_EQ(a.bitRate, 192000);
        }
        if (!k.video.empty()) {
            const StreamInfo& v = info.streams.front();
            EXPECT_EQ(v.codec, k.video);
            EXPECT_EQ(v.width, 480);
            EXPECT_EQ(v.height, 320);
            // Cross-multiplied to compare with 30000/1001 exactly, even if the fraction is not
            // reduced: 60000/2002 gives 60060000 on both sides. The casts keep the products in 64
            // bits.
            EXPECT_EQ(static_cast<int64_t>(v.frameRateNum) * 1001, static_cast<int64_t>(v.frameRateDen) * 30000);
        }
    }
    // The records are in the file already: a second opening sees them.
    TMainState copy = window->State;
    // Opened from a copy of the state while the window still holds its own stores, so the count
    // comes from what was written to disk: one record for each of the four cases.
    TDataStores again(copy);
    again.OpenAll();
    EXPECT_EQ(again.ClientDataSet2().RecordCount(), 4);

    // Only the finished files; nothing beside the source either.
    EXPECT_EQ(FilesIn(outDir), (QStringList{"aac.mp4", "h264.mp4", "mpeg4.mp4", "music.mp3"}));
    // These values come from the last dialog, the one for the MP3 profile. The dialog suggests mp4
    // even then; the final .mp3 comes from the profile afterwards.
    EXPECT_EQ(prompts->lastSuffix, "mp4");
    EXPECT_EQ(prompts->lastSelected, "All Video Files (*.avi *.wmv *.mpg *.mp4 *.flv)");
    EXPECT_TRUE(prompts->lastFilter.startsWith("MP4 (*.mp4);;WMV (*.wmv);;")) << prompts->lastFilter.toStdString();
    EXPECT_TRUE(prompts->lastFilter.endsWith(";;All Picture Files (*.bmp *.ico *.jpg *.jpeg *.png *.gif *.tif *.wmf)"));
}

TEST_F(SaveFlowTest, LongFileIsSavedWhole)
{
    // Longer than the 214.7 s the old converters stopped at.
    Save(3, outDir + "/long.mp3", QString::fromStdString(media->longAudio));
    ASSERT_TRUE(prompts->errors.empty()) << prompts->errors.front().toStdString();
    // A file cut off at 214.7 s would be 5.3 s short, far outside the tolerance.
    EXPECT_NEAR(Probe((outDir + "/long.mp3").toStdString()).duration, 220.0, 0.1);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(SaveFlowTest, FailuresAreToldAndLeaveNoFileAndNoRecord)
{
    // A source that is not media.
    const QString bad = work.path() + "/notes.mp4";
    {
        // The inner block closes the file at its end, so the text is on disk before the save opens
        // it.
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a video file\n");
    }
    Save(0, outDir + "/bad.mp4", bad);
    ASSERT_EQ(prompts->errors.size(), 1u);
    // Only the beginning is compared, because the lines after the path give the reason for the
    // failure.
    EXPECT_TRUE(prompts->errors[0].startsWith("Could not save Audio/Video File as - " + outDir + "/bad.mp4\n"))
        << prompts->errors[0].toStdString();
    EXPECT_TRUE(prompts->messages.empty());
    EXPECT_TRUE(window->Pane->Activity->isHidden());
    EXPECT_FALSE(window->Core.Activity.Busy());

    // An encoder this FFmpeg lacks: a profile added to the list and the combo.
    auto amr = std::make_unique<TAVCustomAudioProfile>();
    amr->Description = "AMR Audio";
    amr->SetExtension(".amr");
    amr->AudioEncoder = AMR_NB;
    amr->SampleRate = 8000;
    // The profile and the combo entry are both appended behind the four existing ones, so each
    // gets index 4. Adding just one of them would break the match between the two lists.
    window->Core.Profiles->AddProfile(std::move(amr));
    window->Editor->CMBPROFILE->addItem("AMR Audio");
    Save(4, outDir + "/speech", QString::fromStdString(media->clip1080));
    // The error of the first part is still in the list, so the new one is the second.
    ASSERT_EQ(prompts->errors.size(), 2u);
    EXPECT_EQ(prompts->errors[1],
              "Could not save Audio/Video File as - " + outDir + "/speech.amr\nUnknown Codec Name libopencore_amrnb");

    EXPECT_TRUE(History().empty());
    EXPECT_TRUE(prompts->messages.empty());
    EXPECT_TRUE(FilesIn(outDir).isEmpty()) << FilesIn(outDir).join(", ").toStdString();
}

TEST_F(SaveFlowTest, SecondSaveWhileOneRunsIsRefused)
{
    window->State.CURRENT_PATH = QString::fromStdString(media->longAudio);
    window->Editor->CMBPROFILE->setCurrentIndex(3);
    // The second answer must stay unused: the refusal comes before the dialog, which saveAsked ==
    // 1 confirms.
    prompts->saveAnswers = {outDir + "/first.mp3", outDir + "/second.mp3"};
    window->Pane->SaveBtn->click();
    // The click returns while the conversion is still running. Without that state the second click
    // would be an ordinary save and the test would prove nothing, hence the fatal check and the
    // long source.
    ASSERT_NE(window->AVConverter1->State(), csNone);
    // Kept to show that the refused click leaves the options of the running conversion as they
    // were.
    const auto options = window->AVConverter1->ConvertOptions.OutputOptions;
    window->Pane->SaveBtn->click();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0], "A file is already being saved. Please wait until it is finished.");
    EXPECT_EQ(prompts->saveAsked, 1);
    EXPECT_EQ(window->AVConverter1->OutputFiles.Count(), 1);
    EXPECT_EQ(window->AVConverter1->ConvertOptions.OutputOptions, options);

    WaitIdle();
    // The refusal was the first message, and the running save's success is the second.
    ASSERT_EQ(prompts->messages.size(), 2u);
    EXPECT_EQ(prompts->messages[1], "Saved Audio/Video File as - " + outDir + "/first.mp3");
    EXPECT_EQ(FilesIn(outDir), QStringList{"first.mp3"});
}

TEST_F(SaveFlowTest, PlayingAFileKeepsARunningSavesProgressInView)
{
    // SDL's dummy driver lets playback start on a machine without a sound device. It has to be set
    // before the player opens audio.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    window->State.CURRENT_PATH = QString::fromStdString(media->longAudio);
    window->Editor->CMBPROFILE->setCurrentIndex(3);
    prompts->saveAnswers = {outDir + "/kept.mp3"};
    // isVisible() is true only if the parents are shown as well, so the window must be on screen
    // for these checks.
    window->show();
    window->Pane->SaveBtn->click();
    ASSERT_NE(window->AVConverter1->State(), csNone);
    EXPECT_TRUE(window->Pane->Activity->isVisible());
    EXPECT_EQ(window->Pane->Activity->RowCount(), 1);
    ASSERT_TRUE(window->Playback->PlayMovie(QString::fromStdString(media->clip1080)));
    EXPECT_TRUE(window->Pane->Activity->isVisible());
    WaitIdle();
    EXPECT_TRUE(window->Pane->Activity->isHidden());
}

TEST_F(SaveFlowTest, NothingIsWrittenUnlessTheUserAgrees)
{
    const QString source = QString::fromStdString(media->clip1080);

    // Cancelled dialog.
    window->State.CURRENT_PATH = source;
    // No answer was queued, so the dialog returns an empty name, which means cancel. The user is
    // told nothing and the converter receives no input.
    window->Pane->SaveBtn->click();
    EXPECT_EQ(prompts->saveAsked, 1);
    EXPECT_EQ(prompts->Told(), 0u);
    EXPECT_TRUE(window->AVConverter1->InputFiles.Empty());

    // No file loaded: not even the dialog.
    window->State.CURRENT_PATH.clear();
    window->Pane->SaveBtn->click();
    // Still 1 from the cancelled dialog above: the missing source is reported by a message before
    // a name is asked for.
    EXPECT_EQ(prompts->saveAsked, 1);
    ASSERT_EQ(prompts->messages.size(), 1u);

    // The source itself as the output, reached through the extension change.
    const QString copy = outDir + "/own.mp4";
    ASSERT_TRUE(QFile::copy(source, copy));
    // The typed own.avi differs from the source, but profile 0 turns it into own.mp4, which is the
    // source. The comparison therefore has to use the final path.
    Save(0, outDir + "/own.avi", copy);
    ASSERT_EQ(prompts->errors.size(), 1u);
    EXPECT_EQ(prompts->errors[0], "The Audio/Video File cannot be saved over itself - " + copy);

    // An existing file that the dialog did not ask about: a No keeps it.
    QFile::rename(copy, outDir + "/other.mp4");
    const qint64 size = QFileInfo(outDir + "/other.mp4").size();
    prompts->answerYes = false;
    window->State.CURRENT_PATH = source;
    // other.mkv does not exist, so a real dialog would have no reason to warn. The profile's
    // extension leads to other.mp4, which does exist, and the program has to ask by itself.
    prompts->saveAnswers.push_back(outDir + "/other.mkv");
    // Clicked directly instead of through Save(), which expects a message or an error; a refused
    // question counts as neither.
    window->Pane->SaveBtn->click();
    ASSERT_EQ(prompts->questions.size(), 1u);
    EXPECT_EQ(prompts->questions[0], outDir + "/other.mp4 already exists.\nDo you want to replace it?");
    EXPECT_EQ(window->AVConverter1->State(), csNone);
    EXPECT_EQ(QFileInfo(outDir + "/other.mp4").size(), size);
    EXPECT_EQ(FilesIn(outDir), QStringList{"other.mp4"});
    EXPECT_TRUE(History().empty());
}

namespace {
// Per stream: a hash over every packet's bytes, timestamps and flags, in order.
std::map<int, uint64_t> PacketHashes(const std::string& path)
{
    std::map<int, uint64_t> hashes;
    AVFormatContext* ic = nullptr;
    // An unreadable file gives an empty map. Two such maps would compare equal, so the caller must
    // first check that one is not empty.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return hashes;
    AVPacket* pkt = av_packet_alloc();
    // Folds one byte at a time into the running value by xor and multiplication, so a changed
    // order changes the result. The unsigned arithmetic wraps at 64 bits, which is well defined.
    auto mix = [](uint64_t h, const void* data, size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
        return h;
    };
    while (av_read_frame(ic, pkt) >= 0) {
        // try_emplace stores the start value at a stream's first packet and returns the existing
        // entry afterwards. The reference lets the lines below update the map in place.
        uint64_t& h = hashes.try_emplace(pkt->stream_index, 1469598103934665603ull).first->second;
        h = mix(h, pkt->data, static_cast<size_t>(pkt->size));
        h = mix(h, &pkt->pts, sizeof pkt->pts);
        h = mix(h, &pkt->dts, sizeof pkt->dts);
        h = mix(h, &pkt->flags, sizeof pkt->flags);
        // Each packet's buffer has to be released before the next read reuses the structure,
        // otherwise it leaks.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return hashes;
}
}  // namespace

TEST_F(SaveFlowTest, TheCommandLineSavesExactlyAsTheWindowDoes)
{
    const QString source = QString::fromStdString(media->clip1080);
    // The window picks a profile by index and the command line by name, so each pair must name the
    // same entry of the combo.
    const struct {
        int index;
        const char* profile;
        const char* name;
    } cases[] = {{0, "IPhone MPEG4 Video", "phone.mp4"}, {3, "MP3 Audio", "music.mp3"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.profile);
        Save(k.index, outDir + "/window-" + k.name, source);
        ASSERT_TRUE(prompts->errors.empty()) << prompts->errors.front().toStdString();
        const std::string cli = (outDir + "/cli-" + k.name).toStdString();
        // Single quotes keep the profile names and "source clip.mkv" together in spite of their
        // spaces. 2>&1 puts the error output into run.output, where the failure text can show it.
        const auto run = test::RunCommand(std::string(VANTELO_CLI) + " convert --profile '" + k.profile + "' -i '" +
                                          media->clip1080 + "' -o '" + cli + "' 2>&1");
        ASSERT_EQ(run.status, 0) << run.output;
        // From here to the end of the loop body, window means this map and not the fixture's main
        // window.
        const auto window = PacketHashes((outDir + "/window-" + k.name).toStdString());
        ASSERT_FALSE(window.empty());
        EXPECT_EQ(PacketHashes(cli), window);
    }
    // The command line writes no History record.
    EXPECT_EQ(History().size(), 2u);
}

TEST(SavePath, ProfileExtensionReplacesTheTypedOne)
{
    // The extension is cut at the last dot of the file name: my.clip.avi becomes my.clip.mp3. A
    // dot in a folder name or at the start of the name is no extension, so .hidden becomes
    // .hidden.mp4. Spaces stay, and an empty extension leaves the path as chosen.
    const struct {
        const char *chosen, *extension, *expected;
    } cases[] = {
        {"/a/b/clip.avi", ".mp4", "/a/b/clip.mp4"},
        {"/a/b/my.clip.avi", ".mp3", "/a/b/my.clip.mp3"},
        {"/a/b/clip", ".mp3", "/a/b/clip.mp3"},
        {"/a/b.dir/clip", ".mp4", "/a/b.dir/clip.mp4"},
        {"/a/b/.hidden", ".mp4", "/a/b/.hidden.mp4"},
        {"/a/b/ spaced name .avi", ".mp4", "/a/b/ spaced name .mp4"},
        {"/a/b/clip.avi", "", "/a/b/clip.avi"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(OutputPathFor(k.chosen, k.extension), k.expected) << k.chosen;
}

TEST_F(SaveFlowTest, ClosingTheWindowStopsTheSaveAndRemovesItsPartialFile)
{
    window->State.CURRENT_PATH = QString::fromStdString(media->longAudio);
    window->Editor->CMBPROFILE->setCurrentIndex(3);
    prompts->saveAnswers = {outDir + "/closed.mp3"};
    window->Pane->SaveBtn->click();
    ASSERT_NE(window->AVConverter1->State(), csNone);
    // Fatal, because the next line indexes the first entry. During the run the output has a
    // temporary name, so closed.mp3 itself does not exist yet.
    ASSERT_EQ(FilesIn(outDir).size(), 1);  // the partial file
    EXPECT_TRUE(FilesIn(outDir)[0].startsWith("closed.partial-"));
    // Destroys the window without a close event, so no question is asked; the destructor has to
    // stop the save.
    window.reset();
    EXPECT_TRUE(FilesIn(outDir).isEmpty()) << FilesIn(outDir).join(", ").toStdString();
    EXPECT_EQ(prompts->Told(), 0u);
    // The window is gone, and History() would go through it, so the table is opened afresh from
    // the same folder.
    TMainState state;
    state.SetPaths(work.path());
    TDataStores stores(state);
    stores.OpenAll();
    EXPECT_EQ(stores.ClientDataSet2().RecordCount(), 0);
}

TEST_F(SaveFlowTest, ClosingWhileASaveRunsAsksAndYesStopsIt)
{
    window->State.CURRENT_PATH = QString::fromStdString(media->longAudio);
    window->Editor->CMBPROFILE->setCurrentIndex(3);
    prompts->saveAnswers = {outDir + "/running.mp3"};
    window->show();
    window->Pane->SaveBtn->click();
    ASSERT_NE(window->AVConverter1->State(), csNone);
    ASSERT_TRUE(window->Core.Activity.Busy());

    // No: the window stays and the save runs on.
    prompts->answerYes = false;
    // close() returns false when the window rejects the close event, here because the answer was
    // No.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(prompts->questions.size(), 1u);
    EXPECT_EQ(prompts->questions[0], "Quillon Vantelo is still saving a file.\nStop and close?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->AVConverter1, nullptr);
    EXPECT_TRUE(window->Core.Activity.Busy());

    // Yes: stopped before the window goes, nothing half-written is left.
    prompts->answerYes = true;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(prompts->questions.size(), 2u);
    EXPECT_FALSE(window->Core.Activity.Busy());
    // After an accepted close the window object still exists until TearDown, but its Save is
    // already null, so nothing may be reached through it from here on.
    EXPECT_EQ(window->Save, nullptr);
    EXPECT_TRUE(FilesIn(outDir).isEmpty()) << FilesIn(outDir).join(", ").toStdString();
    EXPECT_TRUE(prompts->messages.empty());
}

TEST_F(SaveFlowTest, AMessageStaysWhileThePlayersReadOutTicks)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    window->show();
    ASSERT_TRUE(window->Playback->PlayMovie(QString::fromStdString(media->clip1080)));
    window->Core.Status.Show("Can not find the file x.mp4");
    // Calls the timer's handler directly, so three ticks pass without waiting for real time.
    for (int i = 0; i < 3; ++i)
        window->Timer1Timer();
    EXPECT_EQ(window->Label1->text(), "Can not find the file x.mp4");
    // The position goes to a label of its own, which is why the ticks leave the message in Label1
    // alone. The next Show() replaces it.
    EXPECT_TRUE(window->PositionLabel->text().startsWith("Position: ")) << window->PositionLabel->text().toStdString();
    window->Core.Status.Show("next");
    EXPECT_EQ(window->Label1->text(), "next");
}
