/*
 * Edits the program's options on three tabs: general settings, styles and sharing. ShowSteps fills
 * the controls from the options record and the settings file each time the window is opened, and
 * SaveClick checks the entries, copies them back and writes both stores. Some choices do not wait
 * for Save: tile and grid colours, the start-tips switch and a clicked style go into the options
 * in memory at once. The sharing controls work through core_.Sharing, which may be null.
 */
#include "TSetOptn1.h"

#include "TColorCombo.h"
#include "core/Prompts.h"
#include "core/Styles.h"
#include "core/TWindowCore.h"
#include "data/TSettingsFile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vantelo {

namespace {

QCheckBox* Check(QWidget* parent, const char* name, const QString& text)
{
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// The folder of `path`: the text before its last separator; the whole text
// when the separator stands first or nowhere.
QString FolderOf(const QString& path, QChar delim)
{
    // For "/music/a.mp3" the last separator is at position 6, and the first six characters give
    // "/music".
    const qsizetype at = path.lastIndexOf(delim);
    return at <= 0 ? path : path.left(at);
}

// The folder text with exactly one separator at its end.
QString WithOneSeparator(QString folder, const QString& delim)
{
    // Shortens "/in///" to "/in//" and then to "/in/", where it stops. The size test keeps a lone
    // separator.
    while (folder.size() > delim.size() && folder.endsWith(delim + delim))
        folder.chop(delim.size());
    // An empty text stays empty, because SaveClick takes it to mean that no folder is set; adding
    // a separator would turn it into a real path.
    if (!folder.isEmpty() && !folder.endsWith(delim))
        folder += delim;
    return folder;
}

}  // namespace

// The same list fills ListBox1 and is searched by ShowSteps, so a position here is also a row
// there. StyleFileFromEntry turns an entry into the file name that the options store.
QStringList TSetOptn1::StyleEntries()
{
    return {"Air",          "Amakrits",     "AquaGraphite", "Blend",       "Copper",         "Coral Crystal",
            "Coral Dark",   "Dark",         "Diamond",      "Emerald Crystal", "Emerald Dark", "Blue",
            "Modern",       "Modern Dark",  "GoldenGraphite", "iOS",       "iOSNative",      "Jet",
            "Light",        "Mac",          "MacBlue",      "Radiant",     "RubyGraphite",   "Sterling",
            "Vapor",        "Transparent",  "Calypso",      "PuertoRico",  "Stellar",        "WedgewoodLight",
            "Gray",         "Purple",       "Green",        "Black"};
}

// Builds the tabs with placeholder values and connects the signals at the end; the stored options
// come in later through ShowSteps, when the window is shown.
TSetOptn1::TSetOptn1(TWindowCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName("SetOptn1");
    setWindowTitle(QStringLiteral("Quillon Vantelo"));
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(357, 563);
    move(750, 350);

    // Tool bar.
    auto* bar = new QWidget(this);
    bar->setObjectName("ToolBar1");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 4, 6, 4);
    SaveBtn = new QPushButton(QStringLiteral("Save"), bar);
    SaveBtn->setObjectName("SaveBtn");
    SaveBtn->setToolTip(QStringLiteral("Save Options"));
    HelpBtn = new QPushButton(QStringLiteral("Help"), bar);
    HelpBtn->setObjectName("HelpBtn");
    HelpBtn->setToolTip(QStringLiteral("Help with Options"));
    AddBtn = new QPushButton(QStringLiteral("Add"), bar);
    AddBtn->setObjectName("AddBtn");
    DeleteBtn = new QPushButton(QStringLiteral("Delete"), bar);
    DeleteBtn->setObjectName("DeleteBtn");
    GetUsersBtn = new QPushButton(QStringLiteral("Get Users"), bar);
    GetUsersBtn->setObjectName("GetUsersBtn");
    for (QPushButton* b : {AddBtn, DeleteBtn, GetUsersBtn})
        b->hide();
    barLayout->addWidget(SaveBtn);
    barLayout->addWidget(AddBtn);
    barLayout->addWidget(DeleteBtn);
    barLayout->addWidget(GetUsersBtn);
    barLayout->addStretch(1);
    barLayout->addWidget(HelpBtn);

    TabControl1 = new QTabWidget(this);
    TabControl1->setObjectName("OptionsTabs");
    TabControl1->setTabPosition(QTabWidget::South);

    // General.
    auto* general = new QWidget;
    general->setObjectName("TabItem1");
    auto* form = new QFormLayout(general);
    form->addRow(new QLabel(QStringLiteral("Double Click on Fields to Locate."), general));
    Edit2 = Edit(general, "Edit2");
    // Double clicks on this field open a file dialog, by way of eventFilter.
    Edit2->installEventFilter(this);
    form->addRow(QStringLiteral("Startup Folder:"), Edit2);
    form->addRow(new QLabel(QStringLiteral("Setup Text for Video Text"), general));
    CMBFONT = new QComboBox(general);
    CMBFONT->setObjectName("CMBFONT");
    CMBFONT->setEditable(true);
    CMBFONT->setToolTip(QStringLiteral("Select Font for Video Watermark text"));
    CMBFONT->addItems({"Arial", "Arial Black", "Botang", "Book Antiqua", "Calibri", "Comic Sans MS", "Courier",
                       "Courier New", "Impact", "Modern", "MS Serif", "MS San Serif", "Papyrus", "Times New Roman",
                       "Script", "Segove UI", "Small Fonts", "System", "Tahoma", "Verdana"});
    // Starts with no font chosen; ShowSteps puts in the stored name, which may be one that is not
    // in the list.
    CMBFONT->setCurrentIndex(-1);
    form->addRow(QStringLiteral("Select Font:"), CMBFONT);
    CMBSIZE = new QComboBox(general);
    CMBSIZE->setObjectName("CMBSIZE");
    // Any text can be typed here, so SaveClick has to check that it is a usable number.
    CMBSIZE->setEditable(true);
    CMBSIZE->addItems({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "28", "36", "48", "72", "84", "96",
                       "128"});
    CMBSIZE->setCurrentText(QStringLiteral("36"));
    form->addRow(QStringLiteral("Font Size:"), CMBSIZE);
    auto* styleRow = new QHBoxLayout;
    CHKBOLD = Check(general, "CHKBOLD", QStringLiteral("Bold"));
    CHKITALIC = Check(general, "CHKITALIC", QStringLiteral("Italic"));
    styleRow->addWidget(CHKBOLD);
    styleRow->addWidget(CHKITALIC);
    form->addRow(styleRow);
    CMBCOLOR = new TColorCombo(general);
    CMBCOLOR->setObjectName("CMBCOLOR");
    form->addRow(QStringLiteral("Font Color:"), CMBCOLOR);
    CMBTILECLR = new TColorCombo(general);
    CMBTILECLR->setObjectName("CMBTILECLR");
    form->addRow(QStringLiteral("Tile Color"), CMBTILECLR);
    CMBGRIDCLR = new TColorCombo(general);
    CMBGRIDCLR->setObjectName("CMBGRIDCLR");
    form->addRow(QStringLiteral("Grid Color"), CMBGRIDCLR);
    CHKAUTOLOOP = Check(general, "CHKAUTOLOOP", QStringLiteral("Set Media Player Repeat Loop to Yes"));
    CHKEDITTAB = Check(general, "CHKEDITTAB", QStringLiteral("Set Tab to Edit after selecting Favorite"));
    CHKSTRTTIPS = Check(general, "CHKSTRTTIPS", QStringLiteral("Show Start Up Tips on next Start Up"));
    form->addRow(CHKAUTOLOOP);
    form->addRow(CHKEDITTAB);
    form->addRow(CHKSTRTTIPS);
    TabControl1->addTab(general, QStringLiteral("General"));

    // Styles.
    auto* styles = new QWidget;
    styles->setObjectName("TabItem2");
    auto* stylesLayout = new QVBoxLayout(styles);
    ListBox1 = new QListWidget(styles);
    ListBox1->setObjectName("ListBox1");
    ListBox1->addItems(StyleEntries());
    stylesLayout->addWidget(ListBox1);
    TabControl1->addTab(styles, QStringLiteral("Styles"));

    // Share.
    auto* share = new QWidget;
    share->setObjectName("TabItem3");
    auto* shareLayout = new QVBoxLayout(share);
    shareLayout->addWidget(new QLabel(QStringLiteral("Connect to Mobile Device for Photo Transfer"), share));
    CMBUSERS = new QComboBox(share);
    CMBUSERS->setObjectName("CMBUSERS");
    CMBUSERS->setToolTip(QStringLiteral("List of Users on LAN to share Photos and Photo Albums"));
    shareLayout->addWidget(CMBUSERS);
    ConnectBtn = new QPushButton(QStringLiteral("Connect"), share);
    ConnectBtn->setObjectName("ConnectBtn");
    ConnectBtn->setToolTip(QStringLiteral("Look for other users of the program on your network"));
    shareLayout->addWidget(ConnectBtn);
    shareLayout->addWidget(new QLabel(QStringLiteral("Local User"), share));
    Edit6 = Edit(share, "Edit6");
    shareLayout->addWidget(Edit6);
    shareLayout->addWidget(new QLabel(QStringLiteral("Save Received  Files in Folder: "), share));
    Edit1 = Edit(share, "Edit1");
    Edit1->installEventFilter(this);
    shareLayout->addWidget(Edit1);
    CHKRMTSAVE = Check(share, "CHKRMTSAVE", QStringLiteral("Automatically Save Transfered Files to above Location"));
    shareLayout->addWidget(CHKRMTSAVE);
    shareLayout->addWidget(new QLabel(QStringLiteral("Share with:"), share));
    RBTHISPC = new QRadioButton(QStringLiteral("This computer only"), share);
    RBTHISPC->setObjectName("RBTHISPC");
    RBLAN = new QRadioButton(QStringLiteral("Local network"), share);
    RBLAN->setObjectName("RBLAN");
    RBTHISPC->setChecked(true);
    auto* scopeRow = new QHBoxLayout;
    scopeRow->addWidget(RBTHISPC);
    scopeRow->addWidget(RBLAN);
    shareLayout->addLayout(scopeRow);
    shareLayout->addWidget(new QLabel(QStringLiteral("Sharing Password:"), share));
    EDTLANPWD = Edit(share, "EDTLANPWD");
    EDTLANPWD->setEchoMode(QLineEdit::Password);
    EDTLANPWD->setToolTip(QStringLiteral("Other computers must give this password to pair with this one"));
    shareLayout->addWidget(EDTLANPWD);
    shareLayout->addStretch(1);
    TabControl1->addTab(share, QStringLiteral("Share"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(TabControl1, 1);

    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(HelpBtn, &QPushButton::clicked, this, [this] {
        if (core_.Help)
            core_.Help->ShowHelp(QStringLiteral("O"));
    });
    connect(ConnectBtn, &QPushButton::clicked, this, &TSetOptn1::ConnectClick);
    // activated comes from the user's choice alone, so FillUsers can refill the box and set its
    // row without selecting a peer again. The peer's ID travels as item data beside the visible
    // text.
    connect(CMBUSERS, &QComboBox::activated, this, [this](int index) {
        if (core_.Sharing && index >= 0)
            core_.Sharing->SelectPeer(CMBUSERS->itemData(index).toString());
    });
    // Reacts to clicks, not to a change of the current row, so ShowSteps can mark the stored style
    // without applying it.
    connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { StyleRowClick(ListBox1->row(item)); });
    // The colour is stored before the signal goes out, so listeners that read the options find the
    // new one. The flag makes SaveClick send the signal once more.
    connect(CMBTILECLR, &TColorCombo::ColorChanged, this, [this](uint32_t argb) {
        core_.Options().TILE_COLOR = argb;
        CHGTILECLR_FLG = true;
        emit core_.Events.TileColorChanged();
    });
    // Takes effect at once, without waiting for Save; the options file itself is written by
    // SaveClick.
    connect(CMBGRIDCLR, &TColorCombo::ColorChanged, this, [this](uint32_t argb) {
        core_.Options().GRIDGRAD_COLOR = argb;
        core_.ApplyGridColors();
        if (OnGridColorChanged)
            OnGridColorChanged();
    });
    // The same flag is set from the start-tips window, where a tick has the opposite meaning.
    connect(CHKSTRTTIPS, &QCheckBox::toggled, this, [this](bool on) { core_.Options().SHOWSTRTIPS_FLG = on; });
}

// Overwrites whatever the controls held with the stored values, so unsaved entries are lost here.
// Reads the options record first, then the LAN settings from the settings file.
void TSetOptn1::ShowSteps()
{
    const TOptionFields& o = core_.Options();
    CHGTILECLR_FLG = false;
    // Loading the controls must not count as the user's changes.
    const QSignalBlocker b1(CMBTILECLR), b2(CMBGRIDCLR), b3(CHKSTRTTIPS), b4(CMBCOLOR);
    CHKAUTOLOOP->setChecked(o.AUTOLOOP_FLG);
    Edit1->setText(o.SENDFILE_PATH);
    Edit2->setText(o.STRTUPFLDR);
    Edit6->setText(o.LOCAL_USER);
    CMBCOLOR->SetColor(o.FONT_COLOR);
    CMBTILECLR->SetColor(o.TILE_COLOR);
    CMBGRIDCLR->SetColor(o.GRIDGRAD_COLOR);
    CHKBOLD->setChecked(o.FONTBOLD_FLG);
    CHKITALIC->setChecked(o.FONTITLIC_FLG);
    CHKRMTSAVE->setChecked(o.AUTOSAVEDWN_FLG);
    CHKEDITTAB->setChecked(o.SETTABEDIT_FLG);
    CMBFONT->setCurrentText(o.FONT_NAME);
    CMBSIZE->setCurrentText(QString::number(o.FONT_SIZE));
    CHKSTRTTIPS->setChecked(o.SHOWSTRTIPS_FLG);
    ListBox1->clearSelection();
    // No current row means that SaveClick finds no style to take over, unless the loop below or
    // the user picks one.
    ListBox1->setCurrentRow(-1);
    if (!o.STYLE_NAME.isEmpty()) {
        const QStringList entries = StyleEntries();
        // The options hold a style's file name, so each entry is converted before the comparison.
        // A stored name that matches no entry leaves the list unmarked.
        for (int r = 0; r < entries.size(); ++r)
            if (StyleFileFromEntry(entries[r]) == o.STYLE_NAME) {
                ListBox1->setCurrentRow(r);
                break;
            }
    }
    TSettingsFile settings(core_.Flags().CONFIG_PATH);
    // A settings file that cannot be loaded gives default LAN values without a message; SaveClick
    // does report the failure.
    const TLanSettings lan = settings.Load() ? TLanSettings::Read(settings) : TLanSettings{};
    (lan.LocalNetwork ? RBLAN : RBTHISPC)->setChecked(true);
    EDTLANPWD->setText(lan.Password);
    FillUsers();
    TabControl1->setCurrentIndex(0);
}

// Tries the style out at once. The name goes into the options only after the style has been
// applied, so a failure leaves the previous name standing.
void TSetOptn1::StyleRowClick(int row)
{
    if (row < 0 || row >= ListBox1->count())
        return;
    const QString name = StyleFileFromEntry(ListBox1->item(row)->text());
    TOptionFields& o = core_.Options();
    if (!QFileInfo::exists(QDir(core_.Flags().STYLE_PATH).filePath(name)))
        return;  // a style whose file is missing is ignored
    if (!ApplyStyleFile(core_.Flags().STYLE_PATH, name))
        return;
    o.STYLE_NAME = name;
    // The grid colours are put on after the style and the callback follows, the same two steps as
    // when a grid colour is picked.
    core_.ApplyGridColors();
    if (OnGridColorChanged)
        OnGridColorChanged();
}

// Works in three stages: check the entries, copy them into the options, then write the options
// file and the settings file. Returns true only when both are written; the failures found by the
// checks are explained in a message box.
bool TSetOptn1::SaveClick()
{
    TOptionFields& o = core_.Options();
    const TRunFlags& f = core_.Flags();
    // Everything is checked before anything is copied.
    bool sizeOk = false;
    // Blanks around the number are accepted, so " 36 " gives 36. "12.5", "0", "1001" and an empty
    // text are refused.
    const int size = CMBSIZE->currentText().trimmed().toInt(&sizeOk);
    if (!sizeOk || size < 1 || size > 1000) {
        Prompts().ShowError(this, QStringLiteral("\"%1\" is not a font size: give a whole number from 1 to 1000.")
                                      .arg(CMBSIZE->currentText()));
        return false;
    }
    // The download folder is brought to exactly one closing separator, while the startup folder is
    // kept as typed.
    const QString download = WithOneSeparator(Edit1->text(), f.FILE_DELIM);
    const QString startup = Edit2->text();
    for (const QString& folder : {download, startup}) {
        // An empty folder is allowed and means none is set, so there is nothing to create.
        if (folder.isEmpty() || QFileInfo(folder).isDir())
            continue;
        // A path that exists but is not a folder, such as a plain file, cannot be used. Otherwise
        // mkpath creates the folder with any missing parents.
        if (QFileInfo::exists(folder) || !QDir().mkpath(folder)) {
            Prompts().ShowError(this, QStringLiteral("The folder \"%1\" could not be made, so the options were not "
                                                     "saved. Choose a folder you can write to.")
                                          .arg(folder));
            return false;
        }
    }
    TLanSettings lan;
    lan.LocalNetwork = RBLAN->isChecked();
    lan.Password = EDTLANPWD->text();
    // The sharing knows its own rules (not the default password on the network); without it, the length.
    QString lanError = core_.Sharing ? core_.Sharing->CheckLanSettings(lan.LocalNetwork, lan.Password) : QString();
    // Applies only to sharing on the local network and only when no error was found before: 7
    // characters are refused there, but accepted for this computer alone.
    if (lanError.isEmpty() && lan.LocalNetwork && lan.Password.size() < 8)
        lanError = QStringLiteral("Sharing on the local network needs a password of at least 8 characters.");
    if (!lanError.isEmpty()) {
        Prompts().ShowError(this, lanError + QStringLiteral("\nThe options were not saved."));
        return false;
    }
    TSettingsFile settings(f.CONFIG_PATH);
    QString settingsError;
    // Loaded while the options are still untouched, so an unreadable file stops the save before
    // anything is copied. The same object later takes the LAN values and is written back.
    if (!settings.Load(&settingsError)) {
        Prompts().ShowError(this, settingsError + QStringLiteral("\nThe options were not saved."));
        return false;
    }
    // The list decides the style only while the Styles tab, index 1, is in front and its row is
    // really selected. Otherwise the name already in the options stands, including one set by
    // StyleRowClick.
    if (TabControl1->currentIndex() == 1 && ListBox1->currentRow() >= 0 && ListBox1->currentItem()->isSelected())
        o.STYLE_NAME = StyleFileFromEntry(ListBox1->currentItem()->text());
    // Shows the folder in the form that is stored, with its closing separator.
    Edit1->setText(download);
    // The colour itself is already in the options from the ColorChanged handler. Clearing the flag
    // keeps a second Save from sending the signal again.
    if (CHGTILECLR_FLG) {
        emit core_.Events.TileColorChanged();
        CHGTILECLR_FLG = false;
    }
    o.AUTOLOOP_FLG = CHKAUTOLOOP->isChecked();
    o.SENDFILE_PATH = download;
    o.STRTUPFLDR = startup;
    o.LOCAL_USER = Edit6->text();
    o.FONT_NAME = CMBFONT->currentText();
    o.FONT_SIZE = size;
    o.FONT_COLOR = CMBCOLOR->Color();
    o.FONTBOLD_FLG = CHKBOLD->isChecked();
    o.FONTITLIC_FLG = CHKITALIC->isChecked();
    o.AUTOSAVEDWN_FLG = CHKRMTSAVE->isChecked();
    o.SETTABEDIT_FLG = CHKEDITTAB->isChecked();
    o.SHOWSTRTIPS_FLG = CHKSTRTTIPS->isChecked();
    // Written first; if this fails, the settings file and the running sharing keep their old
    // values.
    if (!core_.Stores->Options().UpDateOptionsFile())
        return false;
    // The LAN settings live beside the options record, never in it.
    lan.Write(settings);
    if (!settings.Save(&settingsError)) {
        Prompts().ShowError(this, settingsError);
        return false;
    }
    // The running sharing takes the new values only after they are on disk, so what is in use
    // matches what the next start will read.
    if (core_.Sharing)
        core_.Sharing->ApplyLanSettings(lan.LocalNetwork, lan.Password);
    return true;
}

// Rebuilds the list of peers and marks the one the sharing has selected. Without sharing, the box
// is left empty and both controls are disabled.
void TSetOptn1::FillUsers()
{
    CMBUSERS->clear();
    const bool lan = core_.Sharing != nullptr;
    ConnectBtn->setEnabled(lan);
    CMBUSERS->setEnabled(lan);
    if (!lan)
        return;
    const QString selected = core_.Sharing->SelectedPeer();
    for (const TSharingPeer& p : core_.Sharing->PeerList()) {
        CMBUSERS->addItem(p.Text, p.Id);
        // The peer was added last, so its row is the count less one: the third peer is row 2.
        if (p.Id == selected)
            CMBUSERS->setCurrentIndex(CMBUSERS->count() - 1);
    }
}

// The search has to come first, because FillUsers shows what PeerList returns at that moment.
void TSetOptn1::ConnectClick()
{
    if (!core_.Sharing)
        return;
    core_.Sharing->FindList();
    FillUsers();
}

// The user picks a file and its folder is taken: "/music/song.mp3" gives "/music". Cancelling
// leaves the field alone. The options change only on Save.
void TSetOptn1::ChooseStartupFolder()
{
    const QStringList files = Prompts().OpenFiles(this, QStringLiteral("Startup Folder"), Edit2->text(),
                                                  QStringLiteral("Audio Files (*.wav *.mp3 *.mp4 *.wma)"), {}, false);
    if (!files.isEmpty())
        Edit2->setText(FolderOf(files.first(), core_.Flags().FILE_DELIM2));
}

// Works like ChooseStartupFolder, but without a file filter. The result has no closing separator
// yet; SaveClick adds it.
void TSetOptn1::ChooseDownloadFolder()
{
    const QStringList files =
        Prompts().OpenFiles(this, QStringLiteral("Save Received Files in Folder"), Edit1->text(), {}, {}, false);
    if (!files.isEmpty())
        Edit1->setText(FolderOf(files.first(), core_.Flags().FILE_DELIM2));
}

void TSetOptn1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show, such as restoring a minimised window, must not reload the controls, or
    // unsaved entries would be lost.
    if (!event->spontaneous())
        ShowSteps();
}

void TSetOptn1::closeEvent(QCloseEvent* event)
{
    // Forgets the pending tile signal. The colour itself stays in the options, where its handler
    // put it when it was picked.
    CHGTILECLR_FLG = false;
    QWidget::closeEvent(event);
}

bool TSetOptn1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == Edit2) {
            ChooseStartupFolder();
            // Consumed, so the line edit does not also select the word under the mouse.
            return true;
        }
        if (watched == Edit1) {
            ChooseDownloadFolder();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantelo
