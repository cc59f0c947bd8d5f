// The "Cut/Join/Merge" tab driven through the main window in the offscreen
// platform: the dialogs answered by the test, the runs on AVConverter1, cnvAV2
// and cnvAV with the program's dispatcher, then the files, the messages and
// the History records checked.
#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "core/Prompts.h"
#include "data/TDataStores.h"
#include "editing/CutJoinMergeController.h"
#include "editing/CutJoinMergeTab.h"
#include "editing/EditorController.h"
#include "editing/EditorTab.h"
#include "runtime/AVLog.h"
#include "runtime/qt/QtDispatcher.h"
#include "shell/TVantel1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <deque>

// gtest finds PrintTo through the namespace of its argument, so this overload has to stand where
// QString is declared. The two macros open that namespace if Qt was built with one and are empty
// otherwise. Without the overload a failed comparison would not show the string as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// Takes the place of the program's dialogs, so no test waits for a user. Messages and errors are
// kept in the order they came, a question gets yes, and opening files gives none.
class TestPrompts : public IPrompts {
public:
    QStringList messages, errors;
    // Each SaveFile() call takes one name from the front. Once the queue is empty the call returns
    // an empty name, so a test has to queue a name before each save that should go through.
    std::deque<QString> saveAnswers;
    // Counts each call, with or without an answer waiting, so a test can show that a refusal came
    // before the question.
    int saveAsked = 0;
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }
    bool AskYesNo(QWidget*, const QString&) override { return true; }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&, const QString&, bool) override
    {
        return {};
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&,
                     const QString&) override
    {
        ++saveAsked;
        if (saveAnswers.empty())
            return {};
        QString a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
};

// One History record reduced to the four fields that the tests compare.
struct Row {
    QString op, in1, in2, out;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.op.toStdString() << "|" << r.in1.toStdString() << "|" << r.in2.toStdString() << "|" << r.out.toStdString();
}

// Encoded once for the whole suite and used as input by its tests; results go to each test's own
// folder.
TempDir* media = nullptr;
std::string clip, song;
std::shared_ptr<QtDispatcher> dispatcher;

class CutJoinMergeFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureRegistered();
        media = new TempDir;
        // The space in the name takes a path with a blank through cutting, joining and History.
        clip = *media / "clip one.mp4";
        MakeClip(clip, {"testsrc2=size=160x120:rate=25:duration=6", "sine=frequency=440:sample_rate=44100:duration=6"},
                 {"libx264", "aac", "", {"preset=ultrafast"}, 0, 0});
        song = *media / "song.mp3";
        MakeClip(song, {"sine=frequency=660:sample_rate=44100:duration=3"});
        dispatcher = std::make_shared<QtDispatcher>();
        SetDefaultDispatcher(dispatcher);
    }
    static void TearDownTestSuite()
    {
        // The default is taken back before the suite lets go of its own pointer to the dispatcher.
        SetDefaultDispatcher(nullptr);
        dispatcher.reset();
        delete media;
    }
    // The current folder and the prompts are changed before the window is built, so that relative
    // paths fall in the temporary folder and a dialog opened during construction would already
    // reach the test.
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        previousDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        oldPrompts = SetPrompts(prompts);
        window = std::make_unique<TVantel1>(QStringList{"vantelo"});
        tab = window->CutJoinMerge;
        out = work.path() + "/out";
        QDir().mkpath(out);
    }
    // The window goes while the test's prompts are still in place. The current folder is put back
    // before the fixture's destruction removes the work folder.
    void TearDown() override
    {
        window.reset();
        SetPrompts(oldPrompts);
        QDir::setCurrent(previousDir);
    }
    // Waiting for the converter is not enough: what its run hands to this thread comes through the
    // event loop. Without processEvents() the messages, buttons and History rows checked next
    // might not be up to date.
    void WaitIdle(TAVConverter& c)
    {
        EXPECT_TRUE(c.WaitFor(std::chrono::minutes(2)));
        QCoreApplication::processEvents();
    }
    // Reads the records by position, so back() is the last in the table, which the tests take as
    // the record of the save just ended. The table's cursor is left on that record.
    std::vector<Row> History() const
    {
        std::vector<Row> rows;
        TTable& t = window->Core.Stores->ClientDataSet2();
        for (int i = 0; i < t.RecordCount(); ++i) {
            t.MoveTo(i);
            rows.push_back({t.AsString("Operation"), t.AsString("PathInpt1"), t.AsString("PathInpt2"),
                            t.AsString("PathOut")});
        }
        return rows;
    }

    QTemporaryDir work;
    QString previousDir, out;
    std::shared_ptr<TestPrompts> prompts = std::make_shared<TestPrompts>();
    std::shared_ptr<IPrompts> oldPrompts;
    std::unique_ptr<TVantel1> window;
    // Comes from window and must not be used after TearDown() has reset it.
    CutJoinMergeTab* tab = nullptr;
};

}  // namespace

TEST_F(CutJoinMergeFlowTest, CutSavesTheMarkedSectionInBothStreamsAndRecordsIt)
{
    const QString source = QString::fromStdString(clip);
    window->State.CURRENT_PATH = source;
    window->Editor->CMBPROFILE->setCurrentIndex(1);  // IPhone H264 Video
    // The clip is set as the current path and not played, so the slider gets its range by hand: 6,
    // for the clip's 6 s.
    tab->TrackBar3->setMaximum(6);
    tab->TrackBar3->setValue(2);
    // Each button takes the slider's value at the moment of the click, so 2 and then 4 mark a
    // section of 2 s.
    tab->CutBegBtn->click();
    tab->TrackBar3->setValue(4);
    tab->CutEndBtn->click();
    EXPECT_EQ(tab->Label18->text(), "Begin Pos: 2");
    EXPECT_EQ(tab->Label19->text(), "End Pos: 4");

    // The name given ends in .avi, yet the message, the file and the History row all say cut.mp4:
    // this re-encoded cut does not keep the extension typed.
    prompts->saveAnswers.push_back(out + "/cut.avi");
    tab->CutSavBtn->click();
    // The job has to be listed as soon as the click returns, before its run is waited for. Busy()
    // is checked again after the end.
    ASSERT_EQ(window->Core.Activity.Jobs().size(), 1);
    EXPECT_EQ(window->Core.Activity.Jobs().first()->Kind(), TJobKind::Cut);
    WaitIdle(*window->AVConverter1);
    ASSERT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join("\n").toStdString();
    ASSERT_EQ(prompts->messages.size(), 1);
    EXPECT_EQ(prompts->messages[0], "Saved Audio/Video File as - " + out + "/cut.mp4");
    EXPECT_FALSE(window->Core.Activity.Busy());
    // The mark shows in the chain list; the result is cut by position and length.
    EXPECT_EQ(window->EditorCtl->Video.Chain, QStringList{"select=between(t\\,2\\, 4)"});
    MediaInfo info = Probe((out + "/cut.mp4").toStdString());
    ASSERT_EQ(info.streams.size(), 2u);
    // The tolerance is just over one picture at the clip's 25 a second, which is 0.04 s.
    EXPECT_NEAR(info.streams[0].duration, 2.0, 0.041);
    EXPECT_NEAR(info.streams[1].duration, 2.0, 0.03);
    ASSERT_FALSE(History().empty());
    EXPECT_EQ(History().back(), (Row{"C", source, "", out + "/cut.mp4"}));

    // A second cut with the first mark still in the list gives the same section.
    prompts->saveAnswers.push_back(out + "/again.mp4");
    tab->CutSavBtn->click();
    // While it runs a further cut gets the save's refusal before any question.
    const int askedBefore = prompts->saveAsked;
    tab->CutSavBtn->click();
    EXPECT_EQ(prompts->saveAsked, askedBefore);
    EXPECT_EQ(prompts->messages.back(), "A file is already being saved. Please wait until it is finished.");
    WaitIdle(*window->AVConverter1);
    // The two cuts that ran have added one mark each and the refused one none. The result is still
    // 2 s long, so the marks do not cut a second time.
    EXPECT_EQ(window->EditorCtl->Video.Chain.size(), 2);
    EXPECT_NEAR(Probe((out + "/again.mp4").toStdString()).streams[0].duration, 2.0, 0.041);

    // Without re-encoding: the packets from the key frame at or before the
    // begin (the clip has one at 0 s only), which the message names.
    tab->CutCopyChk->setChecked(true);
    prompts->saveAnswers.push_back(out + "/copy.mkv");
    tab->CutSavBtn->click();
    WaitIdle(*window->AVConverter1);
    ASSERT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(prompts->messages.back(), "Saved Audio/Video File as - " + out +
                                            "/copy.mkv\nWithout re-encoding the cut starts at the key frame at 0.000 s.");
    // 4 s, not 2: the copy has to start at the key frame at 0 s and runs to the end position at 4
    // s.
    EXPECT_NEAR(Probe((out + "/copy.mkv").toStdString()).duration, 4.0, 0.1);
    EXPECT_EQ(History().back(), (Row{"C", source, "", out + "/copy.mkv"}));

    // Frame-exact: only with the copy box; the clip's one group of pictures
    // does not fit in the section, so all of it is re-encoded, in its container.
    tab->CutCopyChk->setChecked(false);
    EXPECT_FALSE(tab->CutExactChk->isEnabled());
    tab->CutCopyChk->setChecked(true);
    ASSERT_TRUE(tab->CutExactChk->isEnabled());
    tab->CutExactChk->setChecked(true);
    prompts->saveAnswers.push_back(out + "/exact.mkv");
    // Taken before the click, because the loop below ends when the number of messages grows.
    const qsizetype shown = prompts->messages.size();
    tab->CutSavBtn->click();
    QElapsedTimer waited;
    waited.start();
    // Waits for the outcome itself, a new message or an error, and keeps the event loop running so
    // that either can arrive. After 60 s it gives up, and the message check below then finds the
    // text of the earlier cut and fails.
    while (prompts->messages.size() == shown && prompts->errors.isEmpty() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(prompts->messages.back(), "Saved Audio/Video File as - " + out +
                                            "/exact.mp4\nFrame-exact cut: the section holds no whole group of "
                                            "pictures to copy, so all of it is re-encoded.");
    const MediaInfo exact = Probe((out + "/exact.mp4").toStdString());
    ASSERT_EQ(exact.streams.size(), 2u);
    EXPECT_NEAR(exact.streams[0].duration, 2.0, 0.041);
    EXPECT_NEAR(exact.streams[1].duration, 2.0, 0.03);
    EXPECT_EQ(History().back(), (Row{"C", source, "", out + "/exact.mp4"}));
    tab->CutExactChk->setChecked(false);

    // An empty section is refused before anything is asked.
    const int asked = prompts->saveAsked;
    // Begin moves to 5 while End is still at 4, so the section would be 1 s less than nothing.
    tab->TrackBar3->setValue(5);
    tab->CutBegBtn->click();
    tab->CutSavBtn->click();
    EXPECT_EQ(prompts->saveAsked, asked);
    EXPECT_EQ(prompts->messages.back(), "Please choose a Begin position before the End position.");
}

TEST_F(CutJoinMergeFlowTest, JoinAndMergeRunOnTheirOwnConvertersAndRecordOnlySuccess)
{
    const QString a = QString::fromStdString(clip), mp3 = QString::fromStdString(song);
    tab->ListBox8->addItem(a);
    tab->VidJoinBtn->click();  // one file: said before any name is asked
    EXPECT_EQ(prompts->saveAsked, 0);
    EXPECT_EQ(prompts->messages.value(0), "Please add a second video file to join.");

    // The same clip again, so the joined file must be twice as long as the clip itself. That
    // length is probed further down, not taken as 6 s, since an encoded file can differ slightly
    // from what was asked for.
    tab->ListBox8->addItem(a);
    prompts->saveAnswers.push_back(out + "/joined.mp4");
    tab->VidJoinBtn->click();
    // Read while the join is still running: the click only starts it. The button comes back once
    // WaitIdle() has let the end of the run through.
    EXPECT_FALSE(tab->VidJoinBtn->isEnabled());
    // The join has a converter of its own, so waiting for AVConverter1 here would not wait for
    // this run.
    WaitIdle(window->CutJoinMergeCtl->JoinConverter());
    EXPECT_TRUE(tab->VidJoinBtn->isEnabled());
    ASSERT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(prompts->messages.back(), "Join OK!");
    EXPECT_NEAR(Probe((out + "/joined.mp4").toStdString()).duration, 2 * Probe(clip).duration, 0.05);
    EXPECT_EQ(History().back(), (Row{"J", a, a, out + "/joined.mp4"}));

    tab->edtAudio->setText(mp3);
    tab->edtVideo->setText(a);
    prompts->saveAnswers.push_back(out + "/merged.mkv");
    tab->btnMerge->click();
    EXPECT_FALSE(tab->btnMerge->isEnabled());
    WaitIdle(window->CutJoinMergeCtl->MergeConverter());
    EXPECT_TRUE(tab->btnMerge->isEnabled());
    ASSERT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(prompts->messages.back(), "Merge to - " + out + "/merged.mkv is OK!");
    MediaInfo merged = Probe((out + "/merged.mkv").toStdString());
    ASSERT_EQ(merged.streams.size(), 2u);
    // The merged file has the sound first and the picture second, while the History row below
    // names the video before the audio.
    EXPECT_EQ(merged.streams[0].type, "audio");
    EXPECT_EQ(merged.streams[1].type, "video");
    EXPECT_EQ(History().back(), (Row{"M", a, mp3, out + "/merged.mkv"}));

    // A merge that fails says why and records nothing.
    const size_t records = History().size();
    const int told = prompts->messages.size();
    // A WAV file holds sound only, so it cannot take the clip's picture stream and the merge
    // fails. The error names the file first and gives the reason on the next line.
    prompts->saveAnswers.push_back(out + "/merged.wav");
    tab->btnMerge->click();
    WaitIdle(window->CutJoinMergeCtl->MergeConverter());
    ASSERT_EQ(prompts->errors.size(), 1);
    EXPECT_TRUE(prompts->errors[0].startsWith("Could not merge to - " + out + "/merged.wav\n"));
    EXPECT_EQ(prompts->messages.size(), told);
    EXPECT_EQ(History().size(), records);
}
