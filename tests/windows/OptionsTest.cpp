/*
 * Exercises the options window from its controls to the program state, the Options table and the
 * private settings file, and back again. Edits travel two ways: colours, the tips switch and a
 * clicked style row apply at once, while a field such as the user name waits for SaveClick(),
 * which checks the input before copying it. Tests of stored values drop the window and open a new
 * one, after rebuilding the core in the restart test, and compare what it shows. The last test
 * works on the settings file directly, without a window.
 */
#include "WindowsFixture.h"
#include "windows/AuxWindows.h"
#include "windows/TColorCombo.h"
#include "data/TSettingsFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <sys/stat.h>
#include <QTabWidget>
#include <QTest>

using namespace vantelo;
using namespace vantelo::test;

namespace {

class OptionsTest : public WindowsTest {
protected:
    std::unique_ptr<TSetOptn1> opts;
    void Open()
    {
        opts = std::make_unique<TSetOptn1>(*core);
        opts->show();
    }
    void TearDown() override
    {
        opts.reset();
        // A style chosen in a test sets the sheet on the application, which outlives the fixture,
        // so it is cleared to keep the next test from inheriting it.
        qApp->setStyleSheet({});
        WindowsTest::TearDown();
    }
    // Looks the row up in the list the window offers, so a reordered list does not break the
    // tests. A name that is not listed gives -1.
    int Row(const QString& entry) const { return TSetOptn1::StyleEntries().indexOf(entry); }
};

// Replaces LAN sharing without a network. The peer list is empty until FindList() fills it, so a
// test can tell whether the window searched. Sending is not used in these tests and reports
// failure.
class FakeSharing : public ISharing {
public:
    QStringList Found;
    int Searches = 0;
    QStringList Peers() const override { return Found; }
    void FindList() override
    {
        ++Searches;
        Found = {"alice", "bob"};
    }
    bool SendFile(const QString&, const QString&) override { return false; }
    bool SendSnapshot(const QString&, const QImage&) override { return false; }
    QStringList Applied;
    void ApplyLanSettings(bool network, const QString& password) override
    {
        // Scope and password are joined into one entry, so comparing the list checks both values
        // and the number of calls at once.
        Applied << (network ? "network:" : "computer:") + password;
    }
};

// Gives the permission bits alone: the mask 0777 drops the file type, so a private file compares
// equal to 0600. A failed stat gives 0, which matches none of the modes expected here.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

}  // namespace

TEST_F(OptionsTest, EveryFieldRoundTripsThroughARestart)
{
    Open();
    // The test does not create these two folders; the isDir() checks after the save show that the
    // save made them.
    const QString down = dir.filePath("Received");
    const QString start = dir.filePath("Start");
    opts->Edit1->setText(down);
    opts->Edit2->setText(start);
    opts->Edit6->setText("kim");
    opts->CMBFONT->setCurrentText("Tahoma");
    opts->CMBSIZE->setCurrentText("48");
    opts->CHKBOLD->setChecked(true);
    opts->CHKITALIC->setChecked(true);
    opts->CMBCOLOR->SetColor(0xFF123456);
    opts->CMBTILECLR->SetColor(0xFFFF0000);
    opts->CMBGRIDCLR->SetColor(0xFF000080);
    opts->CHKAUTOLOOP->setChecked(true);
    // Some switches go on and others off, so a load that gave all flags the same value would fail.
    opts->CHKEDITTAB->setChecked(false);
    opts->CHKSTRTTIPS->setChecked(false);
    opts->CHKRMTSAVE->setChecked(true);
    // The second tab is left in front, so finding index 0 after the restart shows that the tab is
    // not remembered.
    opts->TabControl1->setCurrentIndex(1);
    opts->ListBox1->setCurrentRow(Row("Coral Crystal"));
    ASSERT_TRUE(opts->SaveClick()) << prompts->Errors.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(down).isDir());
    EXPECT_TRUE(QFileInfo(start).isDir());

    // A new program in the same folder reads every value back ...
    opts.reset();
    // The window goes before the core it was built on, and the old core before the new one is
    // made, so the values read next have to come from disk.
    core.reset();
    core = MakeCore();
    const TOptionFields& o = core->State;
    // The download folder gains a closing slash, while the start folder is kept as typed.
    EXPECT_EQ(o.SENDFILE_PATH, down + "/");
    EXPECT_EQ(o.STRTUPFLDR, start);
    EXPECT_EQ(o.LOCAL_USER, "kim");
    EXPECT_EQ(o.FONT_NAME, "Tahoma");
    EXPECT_EQ(o.FONT_SIZE, 48);
    EXPECT_TRUE(o.FONTBOLD_FLG);
    EXPECT_TRUE(o.FONTITLIC_FLG);
    EXPECT_EQ(o.FONT_COLOR, 0xFF123456u);
    EXPECT_EQ(o.TILE_COLOR, 0xFFFF0000u);
    EXPECT_EQ(o.GRIDGRAD_COLOR, 0xFF000080u);
    EXPECT_TRUE(o.AUTOLOOP_FLG);
    EXPECT_FALSE(o.SETTABEDIT_FLG);
    EXPECT_FALSE(o.SHOWSTRTIPS_FLG);
    EXPECT_TRUE(o.AUTOSAVEDWN_FLG);
    EXPECT_EQ(o.STYLE_NAME, "CoralCrystal.Style");

    // ... and its options window shows each of them.
    Open();
    EXPECT_EQ(opts->TabControl1->currentIndex(), 0);
    EXPECT_EQ(opts->Edit1->text(), down + "/");
    EXPECT_EQ(opts->Edit2->text(), start);
    EXPECT_EQ(opts->Edit6->text(), "kim");
    EXPECT_EQ(opts->CMBFONT->currentText(), "Tahoma");
    EXPECT_EQ(opts->CMBSIZE->currentText(), "48");
    EXPECT_TRUE(opts->CHKBOLD->isChecked());
    EXPECT_TRUE(opts->CHKITALIC->isChecked());
    EXPECT_EQ(opts->CMBCOLOR->Color(), 0xFF123456u);
    EXPECT_EQ(opts->CMBTILECLR->Color(), 0xFFFF0000u);
    EXPECT_EQ(opts->CMBGRIDCLR->Color(), 0xFF000080u);
    EXPECT_TRUE(opts->CHKAUTOLOOP->isChecked());
    EXPECT_FALSE(opts->CHKEDITTAB->isChecked());
    EXPECT_FALSE(opts->CHKSTRTTIPS->isChecked());
    EXPECT_TRUE(opts->CHKRMTSAVE->isChecked());
    EXPECT_EQ(opts->ListBox1->currentRow(), Row("Coral Crystal"));
    EXPECT_FALSE(opts->CHGTILECLR_FLG);
}

TEST_F(OptionsTest, ABadFontSizeOrFolderStopsSaveBeforeAnythingIsCopied)
{
    Open();
    // This valid edit is a marker: while LOCAL_USER stays empty after a refused save, the checks
    // must have run before the copying.
    opts->Edit6->setText("changed");
    opts->CMBSIZE->setCurrentText("big");
    EXPECT_FALSE(opts->SaveClick());
    ASSERT_EQ(prompts->Errors.size(), 1);
    EXPECT_TRUE(prompts->Errors[0].contains("big"));
    EXPECT_EQ(core->State.LOCAL_USER, "");

    // A folder that cannot be made (a file stands in the way) is named.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // A file in the way blocks the folder even when the tests run with full rights, which a
    // read-only parent would not do.
    blocker.close();
    // The size is valid again, so the second refusal must come from the folder.
    opts->CMBSIZE->setCurrentText("20");
    opts->Edit2->setText(dir.filePath("blocker/sub"));
    EXPECT_FALSE(opts->SaveClick());
    ASSERT_EQ(prompts->Errors.size(), 2);
    EXPECT_TRUE(prompts->Errors[1].contains("blocker/sub"));
    EXPECT_EQ(core->State.LOCAL_USER, "");
    // A table opened afresh from the data folder shows that neither refused save wrote a record.
    auto table = MakeTable(TTableKind::Options, core->State.DATAPATH);
    table->Open();
    EXPECT_EQ(table->RecordCount(), 0);
}

TEST_F(OptionsTest, DownloadFolderKeepsOneSeparatorOverRepeatedSaves)
{
    Open();
    // Two separators must shrink to one. Each later save starts from the text the last one left in
    // the box, so a save that merely appended a slash would lengthen the path in each of the three
    // rounds.
    opts->Edit1->setText(dir.filePath("dl//"));
    opts->TabControl1->setCurrentIndex(1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(opts->SaveClick());
    EXPECT_EQ(core->State.SENDFILE_PATH, dir.filePath("dl/"));
    EXPECT_EQ(opts->Edit1->text(), dir.filePath("dl/"));
}

TEST_F(OptionsTest, DoubleClickingAFolderBoxPutsTheChosenFilesFolder)
{
    Open();
    // The dialog chooses a file and the box takes its folder, so song.mp3 leaves /media/music. The
    // file need not exist, since the scripted prompt hands the path over as it is.
    prompts->Chosen = {"/media/music/song.mp3"};
    QTest::mouseDClick(opts->Edit2, Qt::LeftButton);
    EXPECT_EQ(opts->Edit2->text(), "/media/music");
    EXPECT_TRUE(prompts->Filters.last().contains("*.wma"));
    prompts->Chosen = {"/in/x.mp4"};
    QTest::mouseDClick(opts->Edit1, Qt::LeftButton);
    EXPECT_EQ(opts->Edit1->text(), "/in");
    // A cancelled dialog keeps the text.
    prompts->Chosen = {};
    QTest::mouseDClick(opts->Edit1, Qt::LeftButton);
    EXPECT_EQ(opts->Edit1->text(), "/in");
}

TEST_F(OptionsTest, ColoursAndTheTipsSwitchApplyAtOnce)
{
    int tileChanges = 0;
    // Connected before the window opens, so a signal raised while its colour boxes are being
    // filled would be counted.
    QObject::connect(&core->Events, &TCoreEvents::TileColorChanged, [&] { ++tileChanges; });
    Open();
    EXPECT_EQ(tileChanges, 0);  // loading the window is not a change
    opts->CMBGRIDCLR->SetColor(0xFF0000FF);
    EXPECT_EQ(core->State.GRIDGRAD_COLOR, 0xFF0000FFu);
    // 0xFF0000FF is opaque blue, and the main window's grids must show it although nothing has
    // been saved yet.
    EXPECT_TRUE(mainGrid1->styleSheet().contains("rgba(0, 0, 255, 255)")) << mainGrid1->styleSheet().toStdString();
    EXPECT_TRUE(mainGrid2->styleSheet().contains("rgba(0, 0, 255, 255)"));

    opts->CMBTILECLR->SetColor(0xFF00FF00);
    EXPECT_EQ(core->State.TILE_COLOR, 0xFF00FF00u);
    EXPECT_EQ(tileChanges, 1);
    EXPECT_TRUE(opts->CHGTILECLR_FLG);

    // Flipped from the current state, so the check holds whatever the default is.
    opts->CHKSTRTTIPS->setChecked(!core->State.SHOWSTRTIPS_FLG);
    EXPECT_EQ(core->State.SHOWSTRTIPS_FLG, opts->CHKSTRTTIPS->isChecked());

    // "Save" reloads the tiles once more and clears the flag.
    ASSERT_TRUE(opts->SaveClick());
    EXPECT_EQ(tileChanges, 2);
    EXPECT_FALSE(opts->CHGTILECLR_FLG);
}

TEST_F(OptionsTest, AStyleRowAppliesItsFileAndAMissingOneIsIgnored)
{
    Open();
    opts->StyleRowClick(Row("Coral Crystal"));
    EXPECT_EQ(core->State.STYLE_NAME, "CoralCrystal.Style");
    EXPECT_TRUE(qApp->styleSheet().contains("CoralCrystal"));
    // Black on the default lime fill, whatever the style.
    EXPECT_EQ(qobject_cast<TTableModel*>(mainGrid1->model())->TextColor(), QColor(Qt::black));

    // The entry stays in the list although its file is gone, so the click does try to apply it,
    // and the style chosen before must remain in force.
    ASSERT_TRUE(QFile::remove(core->State.STYLE_PATH + "Dark.Style"));
    opts->StyleRowClick(Row("Dark"));
    EXPECT_EQ(core->State.STYLE_NAME, "CoralCrystal.Style");
    EXPECT_TRUE(prompts->Errors.isEmpty());
}

TEST_F(OptionsTest, ConnectSearchesTheLanThroughTheSharingInterface)
{
    Open();
    EXPECT_FALSE(opts->ConnectBtn->isEnabled());  // no LAN sharing in this program
    FakeSharing sharing;
    core->Sharing = &sharing;
    // The button's state is worked out when the window is shown, so the window has to be hidden
    // and shown again to notice the new interface.
    opts->hide();
    opts->show();
    ASSERT_TRUE(opts->ConnectBtn->isEnabled());
    EXPECT_EQ(opts->CMBUSERS->count(), 0);
    QTest::mouseClick(opts->ConnectBtn, Qt::LeftButton);
    EXPECT_EQ(sharing.Searches, 1);
    ASSERT_EQ(opts->CMBUSERS->count(), 2);
    EXPECT_EQ(opts->CMBUSERS->itemText(1), "bob");
    // The fake is a local that ends before TearDown() destroys the window, so the core must let go
    // of its address first.
    core->Sharing = nullptr;
}

TEST_F(OptionsTest, LanScopeAndPasswordAreKeptInAPrivateSettingsFileOnly)
{
    FakeSharing sharing;
    core->Sharing = &sharing;
    // The data folder was made with the usual mode; it is closed to others on save.
    ASSERT_TRUE(QFile::setPermissions(core->State.DATAPATH, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                                QFileDevice::ExeOther));
    Open();
    // With no settings file yet, the narrower scope is preselected.
    EXPECT_TRUE(opts->RBTHISPC->isChecked());
    EXPECT_EQ(opts->EDTLANPWD->echoMode(), QLineEdit::Password);

    // The local network needs a password; nothing is saved without one.
    opts->RBLAN->setChecked(true);
    // This text is not empty and is still refused, so the check looks at more than whether a
    // password is present.
    opts->EDTLANPWD->setText("abc");
    EXPECT_FALSE(opts->SaveClick());
    EXPECT_EQ(prompts->Errors.size(), 1);
    EXPECT_FALSE(QFile::exists(core->State.DATAPATH + "settings.ini"));

    // The equals sign and the line break have a meaning of their own in an ini file, so the text
    // must be stored in an escaped form to come back whole.
    opts->EDTLANPWD->setText("pair=me\nnow");
    ASSERT_TRUE(opts->SaveClick()) << prompts->Errors.join('\n').toStdString();
    const QString ini = core->State.DATAPATH + "settings.ini";
    // 0600 lets the owner read and write and gives others nothing. The folder also needs the
    // owner's execute bit to be entered, hence 0700.
    EXPECT_EQ(ModeOf(ini), 0600u);
    EXPECT_EQ(ModeOf(core->State.DATAPATH), 0700u);
    // A single entry shows that the settings were applied by the accepted save and not by the
    // refused one.
    EXPECT_EQ(sharing.Applied, QStringList{"network:pair=me\nnow"});
    QFile options(core->State.DATAPATH + "Options.cds");
    ASSERT_TRUE(options.open(QIODevice::ReadOnly));
    // The search text ends before the line break, so it would match even if that character were
    // stored in another form.
    EXPECT_FALSE(options.readAll().contains("pair=me"));

    opts.reset();
    core->Sharing = nullptr;
    Open();
    EXPECT_TRUE(opts->RBLAN->isChecked());
    EXPECT_EQ(opts->EDTLANPWD->text(), "pair=me\nnow");
}

TEST(SettingsFile, AWiderFileIsTightenedBeforeUseAndOtherKeysStay)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("settings.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // max=5 is not a LAN setting, so finding it after the save shows that writing the LAN values
    // leaves other sections in place.
    f.write("; kept\n[limits]\nmax=5\n[lan]\nscope=network\npassword=old\n");
    f.close();
    ASSERT_TRUE(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    TSettingsFile file(dir.path());
    ASSERT_TRUE(file.Load());
    // The file was made with mode 0604, and it is down to 0600 before any save, so Load() itself
    // closes it to others.
    EXPECT_EQ(ModeOf(ini), 0600u);
    TLanSettings lan = TLanSettings::Read(file);
    EXPECT_TRUE(lan.LocalNetwork);
    EXPECT_EQ(lan.Password, "old");
    lan.LocalNetwork = false;
    lan.Password = "new";
    lan.Write(file);
    ASSERT_TRUE(file.Save());
    // Checked again because writing can put a new file in place of the old one, with a mode of its
    // own.
    EXPECT_EQ(ModeOf(ini), 0600u);

    // A second object starts with nothing in memory, so its values must come from the file.
    TSettingsFile again(dir.path());
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Value("limits", "max"), "5");
    EXPECT_FALSE(TLanSettings::Read(again).LocalNetwork);
    EXPECT_EQ(TLanSettings::Read(again).Password, "new");

    // A link in the file's place is not followed.
    ASSERT_TRUE(QFile::remove(ini));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), ini));
    QString error;
    EXPECT_FALSE(TSettingsFile(dir.path()).Load(&error));
    EXPECT_FALSE(error.isEmpty());
}
