// The "A/V Editor" tab driven through the main window in the offscreen
// platform: apply and clear on the playing player (pictures counted through
// the player's display event), a chain the player cannot build, the audio
// chain, and a logo and a title saved from a working folder whose path needs
// every escape, compared with the command line and with a reference drawing.
#include "common/MediaMaker.h"
#include "common/RunCommand.h"
#include "convert/TAVConverter.h"
#include "core/Prompts.h"
#include "editing/ColorButton.h"
#include "editing/EditorController.h"
#include "editing/EditorTab.h"
#include "filters/FilterCatalogue.h"
#include "player/TAVPlayer.h"
#include "runtime/AVLog.h"
#include "runtime/qt/QtDispatcher.h"
#include "shell/PlaybackControls.h"
#include "shell/PlayerPane.h"
#include "shell/TVantel1.h"

#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

// The overload has to be in QString's own namespace for gtest to find it; these macros open that
// namespace where Qt has one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// Stands in for the dialogs and keeps what they would have said. SaveFile() uses up one queued
// name per call, so a name still in the queue shows that the save never asked.
class TestPrompts : public IPrompts {
public:
    QStringList messages, errors;
    std::deque<QString> saveAnswers;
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
        if (saveAnswers.empty())
            return {};
        QString a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
};

std::string clip;  // 8 s, 160x120, one colour, with a 440 Hz tone
// Holds the one encoded clip for the whole suite. It is made in SetUpTestSuite() and deleted after
// the last test.
TempDir* mediaDir = nullptr;
std::shared_ptr<QtDispatcher> dispatcher;
// Read from the system: the title test needs the DejaVu fonts installed at this path.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Luma at the picture's centre (0..255), from whichever format the player shows.
int CentreLuma(const AVFrame* f)
{
    const int x = f->width / 2, y = f->height / 2;
    // Both formats keep luma in plane 0, one byte a pixel. Rows are linesize bytes apart, not
    // width, because they may be padded.
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)
        return f->data[0][y * f->linesize[0] + x];
    if (f->format == AV_PIX_FMT_BGRA) {
        const uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
        // The bytes come as blue, green, red. The weights add up to 256, so white gives exactly
        // 255 and the result stays in range.
        return (p[0] * 29 + p[1] * 150 + p[2] * 77) / 256;
    }
    // Any other format gives -1, which the first test catches when it requires a plain luma above
    // 30.
    return -1;
}

class EditorFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureRegistered();
        mediaDir = new TempDir;
        clip = *mediaDir / "clip.mp4";
        // One flat colour throughout, so the centre luma changes only when the filter chain does.
        MakeClip(clip, {"color=c=0x305080:size=160x120:rate=25:duration=8", "sine=frequency=440:sample_rate=44100:duration=8"},
                 {"libx264", "aac", "", {"preset=ultrafast"}, 0, 0});
        dispatcher = std::make_shared<QtDispatcher>();
        SetDefaultDispatcher(dispatcher);
    }
    static void TearDownTestSuite()
    {
        SetDefaultDispatcher(nullptr);
        dispatcher.reset();
        delete mediaDir;
    }

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The program's folders (TEMPFILE_PATH among them) lie under this one.
        work = tmp.path() + "/work it's, [dir]; x";
        ASSERT_TRUE(QDir().mkpath(work));
        previousDir = QDir::currentPath();
        // This has to come before the window is built, since the program's folders are placed
        // under the current one. The test's prompts are set first as well, so that no real dialog
        // can open.
        QDir::setCurrent(work);
        oldPrompts = SetPrompts(prompts);
        window = std::make_unique<TVantel1>(QStringList{"vantelo"});
        ctl = window->EditorCtl;
    }
    // Takes back SetUp() in the opposite order: the window goes while the prompts and the current
    // folder are still the test's own.
    void TearDown() override
    {
        window.reset();
        SetPrompts(oldPrompts);
        QDir::setCurrent(previousDir);
    }

    // Takes the first catalogue row that begins with the text and selects the same number in
    // ListBox1, so the list must show the catalogue in its own order. Without a match FAIL() marks
    // the test as failed but leaves only this helper; the caller goes on.
    void AddVideoRow(const QString& start)
    {
        const QStringList& rows = VideoCatalogue();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].startsWith(start)) {
                window->Editor->ListBox1->setCurrentRow(i);
                window->Editor->VEdSelBtn->click();
                return;
            }
        FAIL() << start.toStdString();
    }

    // Counts the pictures shown and keeps their centre luma.
    void WatchPictures()
    {
        TAVPlayer& player = *window->Playback->MediaPlayer1;
        // The handler already set is called from the new one, so the window still gets its
        // pictures. Calling this twice in a test would store each luma twice.
        auto previous = player.OnVideoDisplay;
        player.OnVideoDisplay = [this, previous](TAVPlayer* p, const AVFrame* f, double pts, double at) {
            lumas.push_back(CentreLuma(f));
            if (previous)
                previous(p, f, pts, at);
        };
    }
    // The count is the total since WatchPictures(), not a number of new pictures. The event loop
    // runs while waiting, for 10 s at most.
    bool WaitPictures(size_t count) { return QTest::qWaitFor([&] { return lumas.size() >= count; }, 10000); }
    // Every picture from the third after `marker` is near `luma`.
    void ExpectFrom(size_t marker, int luma, const char* what)
    {
        // The marker is the number of pictures at the moment of a change; the next two are
        // skipped, as they may still show the old chain. With a marker of 10 it waits for 16
        // pictures and checks indexes 12 to 15, reported as pictures 3 to 6.
        ASSERT_TRUE(WaitPictures(marker + 6)) << what;
        for (size_t i = marker + 2; i < marker + 6; ++i)
            EXPECT_NEAR(lumas[i], luma, 8) << what << " picture " << i - marker + 1;
    }

    QTemporaryDir tmp;
    QString work, previousDir;
    std::shared_ptr<TestPrompts> prompts = std::make_shared<TestPrompts>();
    std::shared_ptr<IPrompts> oldPrompts;
    std::unique_ptr<TVantel1> window;
    EditorController* ctl = nullptr;
    std::vector<int> lumas;  // UI thread
};

TEST_F(EditorFlowTest, ApplyClearAndARefusedChainOnThePlayingPlayer)
{
    WatchPictures();
    // Atomic because the audio callback may run on another thread than the test, which reads and
    // resets the value.
    std::atomic<int> peak{0};
    window->Playback->MediaPlayer1->OnAudioBuffer = [&](TAVPlayer*, const uint8_t* data, int size) {
        const int16_t* s = reinterpret_cast<const int16_t*>(data);
        int m = 0;
        // The size is in bytes and a sample takes two, so there are size / 2 of them. The largest
        // is kept until the test sets peak back to 0.
        for (int i = 0; i < size / 2; ++i)
            m = std::max(m, std::abs(static_cast<int>(s[i])));
        peak = std::max(peak.load(), m);
    };
    ASSERT_TRUE(window->Playback->PlayMovie(QString::fromStdString(clip)));
    ASSERT_TRUE(WaitPictures(4));
    const int plain = lumas.back();
    ASSERT_GT(plain, 30);
    ASSERT_LT(plain, 200);

    AddVideoRow("negate");
    ASSERT_EQ(window->Editor->ListBox2->count(), 1);
    EXPECT_EQ(window->Editor->ListBox2->item(0)->text(), "negate");
    window->Editor->VideoApplyBtn->click();
    EXPECT_EQ(window->Playback->VideoFilters(), "negate");
    // Negating turns a luma into 255 minus itself: 80 would become 175. ExpectFrom() allows 8
    // either way for rounding and encoding.
    ExpectFrom(lumas.size(), 255 - plain, "negated");

    window->Editor->ClearFiltersBtn->click();
    EXPECT_EQ(window->Playback->VideoFilters(), "");
    EXPECT_EQ(window->Editor->ListBox2->count(), 1);  // the chain stays
    ExpectFrom(lumas.size(), plain, "cleared");

    // eq=contrast at 0.04 writes no value: the library refuses it, the window
    // says so and the player keeps its chain and its pictures.
    window->Editor->VideoApplyBtn->click();
    ExpectFrom(lumas.size(), 255 - plain, "negated again");
    AddVideoRow("eq=contrast");
    window->Editor->SpinBox1->setValue(0.04);
    EXPECT_EQ(window->Editor->ListBox2->item(1)->text(), "eq=contrast = ");
    window->Editor->VideoApplyBtn->click();
    ASSERT_EQ(prompts->errors.size(), 1);
    EXPECT_TRUE(prompts->errors[0].startsWith("The video filters cannot be applied: ")) << prompts->errors[0].toStdString();
    // A refusal changes nothing in the player. The list now has two entries, but the chain applied
    // before stays in use and the pictures stay negated.
    EXPECT_EQ(window->Playback->VideoFilters(), "negate");
    ExpectFrom(lumas.size(), 255 - plain, "kept");

    // Audio: volume 0.5 halves the amplitude of what the device is handed.
    QTest::qWait(300);
    // Only what is played in the next half second counts. The 440 Hz tone swings about 220 times
    // in it, so the peak is a steady measure of its level.
    peak = 0;
    QTest::qWait(500);
    const int loud = peak.load();
    ASSERT_GT(loud, 1000);
    // The entry is looked up by its exact text. If the catalogue no longer had it, indexOf() would
    // give -1 and no row would be selected.
    window->Editor->ListBox3->setCurrentRow(AudioCatalogue().indexOf("volume=volume=0.5"));
    window->Editor->VEdSel2Btn->click();
    // Adding set box 1 to 1 and rewrote the entry; put it back to 0.5.
    window->Editor->SpinBox5->setValue(0.5);
    EXPECT_EQ(window->Editor->ListBox4->item(0)->text(), "volume= .5");
    window->Editor->AudioApplyBtn->click();
    EXPECT_EQ(window->Playback->AudioFilters(), "volume= .5");
    QTest::qWait(1200);  // what was queued before plays out
    peak = 0;
    QTest::qWait(500);
    // A ratio is compared, not a level, so the loudness of the test tone does not matter; 0.42 to
    // 0.58 passes.
    EXPECT_NEAR(static_cast<double>(peak.load()) / loud, 0.5, 0.08) << loud << " " << peak.load();

    // W, H and F come from the clip playing: 160x120, 8 s at 25 pictures a second.
    window->Editor->VEdAllBtn->click();
    AddVideoRow("crop");
    AddVideoRow("fade");
    ASSERT_EQ(window->Editor->ListBox2->count(), 2);
    // Width and height are half of the clip's 160 and 120, and the offsets come out at 80 and 60
    // as well.
    EXPECT_EQ(window->Editor->ListBox2->item(0)->text(), "crop = w=80:h=60:x=80:y=60");
    EXPECT_EQ(window->Editor->ListBox2->item(1)->text(), "fade=in:1:100:color=red");
    // 8 s at 25 pictures a second make 200, the upper limit of the box; the 100 in the fade entry
    // is half of that.
    EXPECT_EQ(window->Editor->SpinBox2->maximum(), 200);
    EXPECT_TRUE(window->Label1->text().endsWith("Approx Total Frames: 200 - fade=in:1:100:color=red"))
        << window->Label1->text().toStdString();
}

TEST_F(EditorFlowTest, AColourChosenInTheListRewritesTheSelectedEntryAtOnce)
{
    AddVideoRow("drawbox");
    ASSERT_EQ(window->Editor->ListBox2->count(), 1);
    // The entry has to be selected first, because the colour goes into the selected entry of the
    // chain.
    window->Editor->ListBox2->setCurrentRow(0);
    const int navy = ColourList().indexOf("navy");
    ASSERT_GE(navy, 0);
    // Moving to the row is all it takes; no button is clicked before the entry is checked.
    // ListBox5 has to list the colours in the order of ColourList().
    window->Editor->ListBox5->setCurrentRow(navy);
    EXPECT_TRUE(window->Editor->ListBox2->item(0)->text().contains("navy"))
        << window->Editor->ListBox2->item(0)->text().toStdString();
}

TEST_F(EditorFlowTest, LogoAndTitleSavedFromAnAwkwardFolderMatchTheCommandLine)
{
    // The logo picture's name holds every character the filter syntax knows.
    QImage logo(40, 40, QImage::Format_RGB32);
    logo.fill(QColor(255, 0, 0));
    const QString logoPath = work + "/it's, [a]; b:c%d.png";
    ASSERT_TRUE(logo.save(logoPath, "PNG"));
    // The clip is copied here so that the source path has the awkward characters too, not just the
    // logo's.
    const QString source = work + "/clip.mp4";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(clip), source));
    window->State.CURRENT_PATH = source;
    // Found by its text, since the command-line runs below must use the same profile by name for
    // the pictures to match.
    const int profile = window->Editor->CMBPROFILE->findText("IPhone H264 Video");
    ASSERT_GE(profile, 0);
    window->Editor->CMBPROFILE->setCurrentIndex(profile);

    // One save from the queued name to its closing message. Messages and errors are counted
    // together, so either counts as an answer, and the check after it rules out an error.
    auto save = [&](const QString& name) {
        prompts->saveAnswers.push_back(work + "/" + name);
        const int told = prompts->messages.size() + prompts->errors.size();
        window->Pane->SaveBtn->click();
        EXPECT_TRUE(window->AVConverter1->WaitFor(std::chrono::minutes(2)));
        QCoreApplication::processEvents();
        EXPECT_GT(prompts->messages.size() + prompts->errors.size(), told);
        EXPECT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join("\n").toStdString();
    };

    window->Editor->CHKWATERMARK->setChecked(true);
    window->Editor->edtWatermark->setText(logoPath);
    window->Editor->edtX2->setValue(10);
    window->Editor->edtY2->setValue(20);
    save("logo.mp4");
    // The copy of a save's logo goes when the save has ended.
    QTest::qWait(1500);
    EXPECT_TRUE(QDir(window->State.TEMPFILE_PATH).entryList(QDir::Files).isEmpty())
        << QDir(window->State.TEMPFILE_PATH).entryList(QDir::Files).join(", ").toStdString();

    // The quote, colon, comma, semicolon, brackets and backslash mean something in a filter
    // description, and the percent sign also to drawtext's own expansion. The doubled backslash is
    // a single one in the text.
    const QString text = "it's 50%: a, b; [c] \\ d";
    window->Editor->CHKOVERLAYTEXT->setChecked(true);
    // Ticking the title unticks the logo, so title.mp4 is saved without the red picture.
    EXPECT_FALSE(window->Editor->CHKWATERMARK->isChecked());
    window->Editor->Memo1->setPlainText(text);
    window->Editor->CMBFONT->setEditText(kFont);
    window->Editor->edtSize->setValue(20);
    window->Editor->edtX3->setValue(4);
    window->Editor->edtY3->setValue(50);
    window->Editor->ColorPicker1->setColor(QColor(255, 255, 255));
    save("title.mp4");

    // The same from the command line, and the text once more drawn from a
    // file, where nothing is escaped.
    const std::string cli = VANTELO_CLI;
    // Nothing can be escaped inside single quotes in a shell, so a quote in the text closes them,
    // adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    auto quote = [](const std::string& a) {
        std::string q = "'";
        for (char c : a)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    auto run = [&](const std::vector<std::string>& args) {
        std::string command = "cd " + quote(work.toStdString()) + " && " + quote(cli);
        for (const std::string& a : args)
            command += " " + quote(a);
        // Error output is merged into the normal one, so a failed run shows what the program said.
        const test::CommandResult r = test::RunCommand(command + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
    };
    const std::string src = source.toStdString(), dir = work.toStdString() + "/";
    run({"convert", "--profile", "IPhone H264 Video", "-i", src, "-o", dir + "cli-logo.mp4", "--logo",
         logoPath.toStdString(), "--logo-at", "10,20", "-y"});
    run({"convert", "--profile", "IPhone H264 Video", "-i", src, "-o", dir + "cli-title.mp4", "--title",
         text.toStdString(), "--title-at", "4,50", "--font", kFont, "--font-size", "20", "--font-color", "#FFFFFF",
         "-y"});
    // A second temporary folder without the awkward characters, so that the path of the text file
    // needs no escaping in the filter.
    QTemporaryDir plain;
    QFile textFile(plain.filePath("text.txt"));
    ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
    textFile.write(text.toUtf8());
    // Closed before the command runs, so that the whole text is on disk when drawtext reads it.
    textFile.close();
    // Position, size, font and colour repeat what was set in the window. With expansion=none the
    // percent sign is drawn as it stands.
    run({"convert", "--profile", "IPhone H264 Video", "-i", src, "-o", dir + "reference.mp4", "--vf",
         std::string("drawtext=fontfile=") + kFont + ":textfile=" + textFile.fileName().toStdString() +
             ":expansion=none:x=4:y=50:fontsize=20:fontcolor=0xFFFFFFFF",
         "-y"});

    auto first = [](const std::string& path) {
        QImage picture;
        // Each frame is visited but only the first is kept. The copy() is needed because a QImage
        // built on bgra merely points at the frame's bytes, which need not outlast the callback.
        ForEachVideoFrame(path, [&](const uint8_t* bgra, int w, int h, double) {
            if (picture.isNull())
                picture = QImage(bgra, w, h, w * 4, QImage::Format_ARGB32).copy();
        });
        return picture;
    };
    // Mean difference per colour channel on a scale of 0 to 255, alpha left out. Pictures that are
    // missing or differ in size give 1e9, far above the limit of 1.0 used below for a match.
    auto difference = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size() || a.isNull())
            return 1e9;
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        return sum / (a.width() * a.height() * 3.0);
    };
    const QImage windowLogo = first(dir + "logo.mp4"), cliLogo = first(dir + "cli-logo.mp4");
    const QImage windowTitle = first(dir + "title.mp4"), cliTitle = first(dir + "cli-title.mp4");
    const QImage reference = first(dir + "reference.mp4"), untouched = first(src);
    ASSERT_FALSE(windowLogo.isNull());
    // The logo (50x50 at 10,20 of 160x120) is red where the clip is blue-grey;
    // the profile scales the picture by 3.
    const double sx = windowLogo.width() / 160.0, sy = windowLogo.height() / 120.0;
    // Points are given in the clip's 160x120 and scaled to the saved size. The logo's middle is at
    // 10 + 25 and 20 + 25, so 35,45, which at a scale of 3 is pixel 105,135.
    const QRgb inLogo = windowLogo.pixel(int(35 * sx), int(45 * sy));
    EXPECT_GT(qRed(inLogo), 180);
    EXPECT_LT(qBlue(inLogo), 90);
    // The logo ends at 60,70, so this point shows the clip's own colour.
    const QRgb outside = windowLogo.pixel(int(120 * sx), int(100 * sy));
    EXPECT_LT(qRed(outside), 120);
    EXPECT_LT(difference(windowLogo, cliLogo), 1.0);
    // The text is drawn, and exactly as the unescaped reference draws it.
    EXPECT_GT(difference(windowTitle, first(dir + "logo.mp4")), 0.5);
    // The window and the command line are each compared with the reference, not just with one
    // another, so a mistake in escaping that both make alike would still show.
    EXPECT_LT(difference(windowTitle, reference), 1.0);
    EXPECT_LT(difference(cliTitle, reference), 1.0);
    (void)untouched;
}

TEST_F(EditorFlowTest, LogoThatIsNotAPictureEndsApplyAndSaveWithAMessage)
{
    const QString bad = work + "/logo.png";
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The name ends in .png but the content is text, so the extension alone cannot tell that this
    // is no picture.
    f.write("not a picture");
    f.close();
    window->Editor->CHKWATERMARK->setChecked(true);
    window->Editor->edtWatermark->setText(bad);
    window->Editor->VideoApplyBtn->click();
    ASSERT_EQ(prompts->errors.size(), 1);
    EXPECT_TRUE(prompts->errors[0].contains("not a picture")) << prompts->errors[0].toStdString();
    window->State.CURRENT_PATH = QString::fromStdString(clip);
    // A name is queued although none should be asked for: had SaveFile() been called, the queue
    // would be empty afterwards.
    prompts->saveAnswers.push_back(work + "/out.mp4");
    window->Pane->SaveBtn->click();
    // Checked without waiting for the converter, because the refusal has to come during the click
    // itself.
    EXPECT_EQ(prompts->errors.size(), 2);
    EXPECT_EQ(prompts->saveAnswers.size(), 1u);  // the save never asked for a name
    EXPECT_FALSE(QFile::exists(work + "/out.mp4"));
}

}  // namespace
