// The received-photos window on its own: thumbnail names, the thumbnail list
// and its bound, "Stop", "Save", "Save All", "Select", "Help"; and how text
// from other computers is made fit to show.
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "sharing/PeerText.h"
#include "sharing/TTetherWin1.h"

#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

class RecordingHelp : public IHelp {
public:
    QStringList Codes;
    void ShowHelp(const QString& code) override { Codes << code; }
};

// QImage equality takes size and format into account, so pictures read back from files are
// converted to RGB32 before they are compared with one of these.
QImage Solid(QColor c, QSize size = {64, 40})
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// The window is built on core, so core is declared before win: members are destroyed in reverse
// order and the window goes first.
class TetherWin : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    TWindowCore core{nullptr};
    std::unique_ptr<TTetherWin1> win;
    void SetUp() override
    {
        core.State.SetPaths(dir.path());
        win = std::make_unique<TTetherWin1>(core);
    }
};

}  // namespace

TEST(PeerTextTest, ControlFormatAndBidiCharactersGoAndLongTextIsCut)
{
    // Single characters are dropped, not whole sequences: of an escape sequence the escape
    // character goes and "[31m" stays. The last case holds an accented letter and a character that
    // takes two UTF-16 units, and both come through unchanged.
    struct Case {
        QString in, out;
    } cases[] = {
        {"desk1", "desk1"},
        {QString("a\u202Egnp.exe"), "agnp.exe"},          // right-to-left override
        {QString("x\u2066y\u2069z\u200Bw"), "xyzw"},      // isolates, zero-width space
        {QString("line\nbreak\r\tand\x1b[31m"), "linebreakand[31m"},
        {QString("<b>bold</b>"), "<b>bold</b>"},          // markup stays text; shown as plain text
        {QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xac"), QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xac")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerText(c.in), c.out) << c.in.toStdString();
    // 500 characters with a bound of 64 give 64 kept characters plus the ellipsis U+2026, hence
    // 65.
    const QString cut = PeerText(QString(500, 'n'), 64);
    EXPECT_EQ(cut.size(), 65);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

TEST_F(TetherWin, ThumbnailNamesFollowTheDateTextAndStayUnique)
{
    // Slashes, colons and spaces drop out and the hour is not padded: 12/12/2026 and 9:30:05 PM
    // run together as 12122026, 93005 and PM.
    EXPECT_EQ(TTetherWin1::MakeThumbName("LAN12/12/2026 9:30:05 PM"), "LAN1212202693005PM.jpg");
    QStringList names;
    // The three names are normally asked for within one second, when the date text alone is the
    // same. Each is put into the list before the next is asked for, as with real arrivals.
    for (int i = 0; i < 3; ++i) {
        const QString name = win->NewThumbName();
        win->AddThumbnail(Solid(Qt::red), name);
        names << name;
    }
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3) << names.join(' ').toStdString();
    for (const QString& n : names) {
        EXPECT_TRUE(n.startsWith("LAN"));
        EXPECT_TRUE(n.endsWith(".jpg"));
        EXPECT_FALSE(n.contains('/') || n.contains(':') || n.contains(' '));
    }
}

TEST_F(TetherWin, ReceivedPicturesShowAndTheListKeepsTheNewest500)
{
    EXPECT_FALSE(win->SaveBtn->isEnabled());
    // Three pictures more than the bound: n0, n1 and n2 fall off the front, which leaves n3 first.
    // The modulo keeps the red value within 0 to 255, outside of which a QColor is invalid.
    for (int i = 0; i < TTetherWin1::MaxThumbnails + 3; ++i)
        win->AddThumbnail(Solid(QColor(i % 256, 0, 0), {8, 8}), QStringLiteral("n%1.jpg").arg(i));
    ASSERT_EQ(win->ListBox1->count(), TTetherWin1::MaxThumbnails);
    EXPECT_EQ(win->ListBox1->item(0)->text(), "n3.jpg");
    EXPECT_TRUE(win->SaveBtn->isEnabled());

    // A picture with no height is listed without a picture.
    win->AddThumbnail(QImage(), "empty.jpg");
    EXPECT_TRUE(win->ListBox1->item(win->ListBox1->count() - 1)->icon().isNull());

    win->PictureReceived(Solid(Qt::green));
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->Picture(), Solid(Qt::green));
    const int count = win->ListBox1->count();
    EXPECT_EQ(count, TTetherWin1::MaxThumbnails);

    // "Stop": shown, not added; "Start" adds again.
    win->ListBox1->clear();
    win->StopBtn->click();
    EXPECT_TRUE(core.State.STOPTHUMBNL_FLG);
    win->PictureReceived(Solid(Qt::blue));
    EXPECT_EQ(win->Picture(), Solid(Qt::blue));
    EXPECT_EQ(win->ListBox1->count(), 0);
    win->StopBtn->click();
    EXPECT_FALSE(core.State.STOPTHUMBNL_FLG);
    EXPECT_EQ(win->StopBtn->text(), "Stop");
    win->PictureReceived(Solid(Qt::yellow));
    EXPECT_EQ(win->ListBox1->count(), 1);

    // A click shows the thumbnail's picture large.
    win->PictureReceived(Solid(Qt::cyan));
    // Row 0 is the yellow picture, while cyan is the one on show. Emitting the signal stands for a
    // mouse click, and the exact match means the entry keeps the picture in full size, not a
    // reduced icon.
    emit win->ListBox1->itemClicked(win->ListBox1->item(0));
    EXPECT_EQ(win->Picture(), Solid(Qt::yellow));
}

TEST_F(TetherWin, SaveSaveAllSelectAndHelp)
{
    win->AddThumbnail(Solid(Qt::red), "one.jpg");
    win->AddThumbnail(Solid(Qt::blue), "two.png");
    win->ListBox1->setCurrentRow(1);
    prompts->SaveResult = dir.filePath("kept.png");
    win->SaveBtn->click();
    QImage saved(dir.filePath("kept.png"));
    // PNG keeps pixels exactly, so equality can be asked for. Save takes the current row, set to 1
    // above, which is the blue picture.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), Solid(Qt::blue));
    EXPECT_EQ(win->Label1->text(), dir.filePath("kept.png") + " Successfully Saved.");
    EXPECT_EQ(prompts->SaveSelectedFilter, "Jpg (*.jpg)");

    // Cancelled: nothing.
    prompts->SaveResult.clear();
    win->SaveAllBtn->click();
    EXPECT_FALSE(QFile::exists(dir.filePath("one.jpg")));
    QDir().mkpath(dir.filePath("all"));
    // Save All uses the folder of the answer: the entries land in all/ under their own names,
    // one.jpg and two.png.
    prompts->SaveResult = dir.filePath("all/any name.jpg");
    win->SaveAllBtn->click();
    EXPECT_TRUE(QImageReader(dir.filePath("all/one.jpg")).canRead());
    EXPECT_EQ(QImage(dir.filePath("all/two.png")).convertToFormat(QImage::Format_RGB32), Solid(Qt::blue));

    // "Select" makes the picture a real file: what acts on CURRENT_PATH acts on it.
    QImage handed;
    QString handedPath;
    QObject::connect(win.get(), &TTetherWin1::PictureSelected, [&](const QImage& p, const QString& path) {
        handed = p;
        handedPath = path;
    });
    QDir().mkpath(core.State.SENDFILE_PATH);
    emit win->ListBox1->itemClicked(win->ListBox1->item(0));
    win->SelectBtn->click();
    EXPECT_EQ(handed, Solid(Qt::red));
    EXPECT_TRUE(handedPath.startsWith(core.State.SENDFILE_PATH + "LAN")) << handedPath.toStdString();
    EXPECT_EQ(core.State.CURRENT_PATH, handedPath);
    const QImage written(handedPath);
    ASSERT_EQ(written.size(), Solid(Qt::red).size());
    // The pixel is compared with a tolerance, because a JPEG does not give colours back exactly.
    const QColor centre = written.pixelColor(written.width() / 2, written.height() / 2);
    EXPECT_GT(centre.red(), 230);
    EXPECT_LT(centre.green() + centre.blue(), 40);
    // A folder that cannot take it: told, nothing selected.
    const QString before = core.State.CURRENT_PATH;
    core.State.SENDFILE_PATH = dir.filePath("no/such/folder/");
    const int errors = prompts->Errors.size();
    // Cleared so that the path from the successful selection cannot be mistaken for a new one.
    handedPath.clear();
    win->SelectBtn->click();
    EXPECT_EQ(prompts->Errors.size(), errors + 1);
    EXPECT_TRUE(handedPath.isEmpty());
    EXPECT_EQ(core.State.CURRENT_PATH, before);

    RecordingHelp help;
    core.Help = &help;
    win->HelpBtn->click();
    EXPECT_EQ(help.Codes, QStringList{"T"});
    EXPECT_EQ(core.State.HELPFRM_CDE, "T");
    // core outlives this test's local help object, so the pointer is taken back before the object
    // goes out of scope.
    core.Help = nullptr;
}
