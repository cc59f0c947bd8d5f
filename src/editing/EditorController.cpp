/*
 * Turns the tab's controls into the filter strings the player and a save use, and keeps the tab in
 * step with two filter models, one for video and one for audio. A signal from a control changes a
 * model, then Refresh copies the model back into the widgets under a flag that stops those writes
 * from counting as user input. An Apply click builds a string, tries it and, if it passes, gives
 * it to the player. A save calls PrepareSaveChains first and SaveAsked once it has been requested.
 * Building the video string may write a logo copy to disk, so a record of each copy decides when
 * its file may be deleted.
 */
#include "EditorController.h"

#include "ColorButton.h"
#include "EditorTab.h"
#include "core/Prompts.h"
#include "core/TPlayback.h"
#include "core/TWindowCore.h"
#include "filters/FilterCatalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <cmath>

namespace vantelo {

namespace {

// eventFilter also passes the text of the Jpg entry on its own, so a change to that entry has to
// be made in both places.
const char* const kLogoFilter =
    "Bitmap (*.bmp);;Icon (*.ico);;Jpg (*.jpg);;Jpeg (*.jpeg);;Png (*.png);;Gif (*.gif);;Tif (*.tif);;"
    "Wmf (*.wmf);;All Files (*.bmp *.ico *.jpg *.jpeg *.png *.gif *.tif *.wmf)";
const char* const kFontFilter = "True Type Font (*.ttf);;All Fonts (*.ttf *.otf *.ttc)";

// Does nothing when the rows already match, so a refresh without changes sends no signals.
// takeItem hands the item over to the caller, hence the delete.
void SetRows(QListWidget* list, const QStringList& rows)
{
    bool same = list->count() == rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = list->item(i)->text() == rows[i];
    if (same)
        return;
    // Entries are rewritten in place, so the list keeps its scroll position.
    while (list->count() > rows.size())
        delete list->takeItem(list->count() - 1);
    // Going from a, b, c to a, x: the surplus c is already gone, row 0 is set to a and row 1
    // becomes x.
    for (int i = 0; i < rows.size(); ++i) {
        if (i < list->count())
            list->item(i)->setText(rows[i]);
        else
            list->addItem(rows[i]);
    }
}

// setCurrentRow also selects the row, so it is called just when the current row really differs.
void SetCurrent(QListWidget* list, int row)
{
    if (list->currentRow() != row)
        list->setCurrentRow(row);
}

}  // namespace

// The lists are filled before Connect, so nothing they emit while filling reaches the models. The
// Refresh after Connect then puts the models' own values into the tab.
EditorController::EditorController(TWindowCore& core, EditorTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab)
{
    // Reads the player each time a model asks, so the models need no notice of a new file. The
    // frame count is derived: 10 seconds at 25 frames per second give 250.
    auto facts = [this] {
        TPlayerFacts f;
        const TPlayback& p = *core_.Playback;
        const QSize size = p.VideoSize();
        f.Width = size.width();
        f.Height = size.height();
        f.Duration = p.Duration();
        f.Position = p.Position();
        f.Frames = f.Duration * p.FrameRate();
        return f;
    };
    Video.Facts = facts;
    Audio.Facts = facts;
    Video.OnStatus = [this](const QString& s) { Status(s); };
    Audio.OnStatus = [this](const QString& s) { Status(s); };

    tab_.ListBox1->addItems(VideoCatalogue());
    tab_.ListBox3->addItems(AudioCatalogue());
    tab_.ListBox5->addItems(ColourList());
    tab_.ListBox6->addItems(InputLayouts3D());
    tab_.ListBox7->addItems(OutputLayouts3D());
    tab_.VideoApplyBtn->setToolTip(QStringLiteral("Apply all Filters to Current Video"));
    tab_.AudioApplyBtn->setToolTip(QStringLiteral("Apply all Filters to Current Audio File"));
    tab_.ClearFiltersBtn->setToolTip(QStringLiteral("Clear all Filters"));
    tab_.Cancl3dBtn->hide();
    // Without this each typed digit would send valueChanged, and the Refresh that follows would
    // rewrite the box while the user is still typing.
    for (QDoubleSpinBox* box : {tab_.SpinBox1, tab_.SpinBox2, tab_.SpinBox3, tab_.SpinBox4, tab_.SpinBox5,
                                tab_.SpinBox6, tab_.SpinBox7, tab_.SpinBox8})
        box->setKeyboardTracking(false);
    tab_.edtWatermark->installEventFilter(this);
    // In an editable combo a double click on the text goes to the inner line edit and one beside
    // it to the combo, so both are watched.
    if (tab_.CMBFONT->lineEdit())
        tab_.CMBFONT->lineEdit()->installEventFilter(this);
    tab_.CMBFONT->installEventFilter(this);
    Connect();
    Refresh();

    // Copies nobody reads any more go: the player's once its string changed
    // (a speed, a new file), a save's once the save ended.
    sweep_ = new QTimer(this);
    // The end of a save reaches this object through no signal, so it is found by asking once a
    // second. Opening a file is also checked at once, through FileOpened.
    sweep_->setInterval(1000);
    connect(sweep_, &QTimer::timeout, this, [this] {
        DropPlayerCopyIfStale();
        DropFinishedSaveCopies();
    });
    sweep_->start();
    connect(core_.Playback, &TPlayback::FileOpened, this, [this] { DropPlayerCopyIfStale(); });
}

// Deletes the files without asking whether they are still being read, so the player and the save
// have to be done with them before this object goes.
EditorController::~EditorController()
{
    RemoveFile(player_copy_);
    RemoveFile(pending_copy_);
    for (const QString& copy : save_copies_)
        RemoveFile(copy);
}

void EditorController::Connect()
{
    EditorTab& t = tab_;
    // For actions that can show or hide the 3D lists. EditorTab::LayoutEditor places the buttons
    // by which lists are visible, so a Refresh alone would leave them at the old position.
    auto after = [this] {
        Refresh();
        emit LayoutChanged();
    };
    connect(t.VEdSelBtn, &QPushButton::clicked, this, [this, after] {
        Video.Add();
        after();
    });
    connect(t.VEdDelBtn, &QPushButton::clicked, this, [this] {
        Video.Delete();
        Refresh();
    });
    connect(t.VEdAllBtn, &QPushButton::clicked, this, [this] {
        Video.ClearAll();
        Refresh();
    });
    connect(t.Cancl3dBtn, &QPushButton::clicked, this, [this, after] {
        Video.Cancel3D();
        after();
    });
    connect(t.VEdSel2Btn, &QPushButton::clicked, this, [this] {
        Audio.Add();
        Refresh();
    });
    connect(t.VEdDel2Btn, &QPushButton::clicked, this, [this] {
        Audio.Delete();
        Refresh();
    });
    connect(t.VEdAll2Btn, &QPushButton::clicked, this, [this] {
        Audio.ClearAll();
        Refresh();
    });

    // Stores the list's current row in a model field. Removing or selecting rows during a refresh
    // also emits currentRowChanged, and without the flag that would overwrite the field before
    // RefreshGroup has read it. The pointers lead into Video and Audio, which are members and so
    // outlive the connections.
    auto follow = [this](QListWidget* list, int* field) {
        connect(list, &QListWidget::currentRowChanged, this, [this, field](int row) {
            if (!refreshing_)
                *field = row;
        });
    };
    follow(t.ListBox1, &Video.CatalogueRow);
    follow(t.ListBox2, &Video.Selected);
    // A colour chosen rewrites the selected entry at once.
    connect(t.ListBox5, &QListWidget::currentRowChanged, this, [this](int row) {
        // Refresh sets this list's row too. Passing that on would rewrite the selected entry
        // although the user chose nothing.
        if (refreshing_)
            return;
        Video.SetColour(row);
        Refresh();
    });
    follow(t.ListBox6, &Video.Input3D);
    follow(t.ListBox7, &Video.Output3D);
    follow(t.ListBox3, &Audio.CatalogueRow);
    follow(t.ListBox4, &Audio.Selected);
    // A click on the entry that is already current changes no row, so follow misses it;
    // itemClicked still passes it to the model.
    connect(t.ListBox2, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        Video.Click(tab_.ListBox2->row(item));
        Refresh();
    });
    connect(t.ListBox4, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        Audio.Click(tab_.ListBox4->row(item));
        Refresh();
    });

    // The index in these arrays is the box number given to the model: SpinBox1 and SpinBox5 are 0,
    // SpinBox4 and SpinBox8 are 3. RefreshGroup has to list them in the same order.
    const QDoubleSpinBox* video[] = {t.SpinBox1, t.SpinBox2, t.SpinBox3, t.SpinBox4};
    const QDoubleSpinBox* audio[] = {t.SpinBox5, t.SpinBox6, t.SpinBox7, t.SpinBox8};
    for (int n = 0; n < 4; ++n) {
        connect(video[n], &QDoubleSpinBox::valueChanged, this, [this, n](double v) {
            if (refreshing_)
                return;
            Video.ChangeBox(n, static_cast<float>(v));
            Refresh();
        });
        connect(audio[n], &QDoubleSpinBox::valueChanged, this, [this, n](double v) {
            if (refreshing_)
                return;
            Audio.ChangeBox(n, static_cast<float>(v));
            Refresh();
        });
    }

    // The two overlays exclude each other.
    connect(t.CHKWATERMARK, &QCheckBox::toggled, this, [this](bool on) {
        // Acts on switching on alone, so the other box's own toggled signal, which reports off,
        // ends the exchange. Both may be off.
        if (on)
            tab_.CHKOVERLAYTEXT->setChecked(false);
    });
    connect(t.CHKOVERLAYTEXT, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            tab_.CHKWATERMARK->setChecked(false);
    });

    connect(t.VideoApplyBtn, &QPushButton::clicked, this, &EditorController::VideoApplyClick);
    connect(t.AudioApplyBtn, &QPushButton::clicked, this, &EditorController::AudioApplyClick);
    connect(t.ClearFiltersBtn, &QPushButton::clicked, this, &EditorController::ClearFiltersClick);
}

// Double clicks on the logo edit and the font combo open a file dialog. A cancelled dialog returns
// no files and leaves the text alone. Returning true swallows the click, so the line edit does not
// also select a word; other events take the normal path.
bool EditorController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == tab_.edtWatermark) {
            const QStringList files = Prompts().OpenFiles(core_.Window, QStringLiteral("Open"), QString(),
                                                          QString::fromLatin1(kLogoFilter),
                                                          QStringLiteral("Jpg (*.jpg)"), false);
            if (!files.isEmpty())
                ChooseLogo(files.first());
            return true;
        }
        if (watched == tab_.CMBFONT || watched == tab_.CMBFONT->lineEdit()) {
            const QStringList files = Prompts().OpenFiles(core_.Window, QStringLiteral("Open"), core_.State.FONT_PATH,
                                                          QString::fromLatin1(kFontFilter), QString(), false);
            if (!files.isEmpty())
                tab_.CMBFONT->setEditText(files.first());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The path goes into the edit even when the picture cannot be read, so the preview may still show
// the one before.
void EditorController::ChooseLogo(const QString& path)
{
    tab_.edtWatermark->setText(path);
    QImageReader reader(path);
    // A PNG file named .jpg still loads, as the reader looks at the bytes instead of the
    // extension.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    // A picture that cannot be read leaves the preview as it was.
    if (!image.isNull())
        tab_.Image2->setPixmap(QPixmap::fromImage(image).scaled(tab_.Image2->size(), Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
}

// Changes the models first and refreshes once at the end; setting the widgets directly would be
// undone by the next Refresh.
void EditorController::Shown()
{
    Video.HideParameters();
    Audio.HideParameters();
    Video.CatalogueRow = 0;
    Video.Colour = 0;
    Video.Input3D = 0;
    Video.Output3D = 0;
    Refresh();
}

// Starts from an empty combo, so it can be called again without doubling the faces.
void EditorController::FillFontList()
{
    QComboBox* combo = tab_.CMBFONT;
    combo->clear();
    // Family and style are shown; the file is the item's data and its tip.
    for (const TFontFace& face : FontFaces(core_.State.FONT_PATH)) {
        // TitleSettings finds the item by this shown name and reads the file back from its data.
        combo->addItem(face.DisplayName(), face.File);
        combo->setItemData(combo->count() - 1, face.File, Qt::ToolTipRole);
    }
    // With no fonts found there is nothing to select, but a file name can still be typed.
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

void EditorController::RefreshGroup(TFilterEditor& m, bool video)
{
    EditorTab& t = tab_;
    QListWidget* catalogue = video ? t.ListBox1 : t.ListBox3;
    QListWidget* chain = video ? t.ListBox2 : t.ListBox4;
    QDoubleSpinBox* boxes[4] = {video ? t.SpinBox1 : t.SpinBox5, video ? t.SpinBox2 : t.SpinBox6,
                                video ? t.SpinBox3 : t.SpinBox7, video ? t.SpinBox4 : t.SpinBox8};
    QLabel* labelA = video ? t.Label14 : t.Label16;
    QLabel* labelB = video ? t.Label15 : t.Label17;

    SetCurrent(catalogue, m.CatalogueRow);
    // The rows have to be in place before Selected is applied, since a row that does not exist yet
    // cannot become current.
    SetRows(chain, m.Chain);
    SetCurrent(chain, m.Selected);
    for (int n = 0; n < 4; ++n) {
        const TParamBox& b = m.Boxes[n];
        QDoubleSpinBox* box = boxes[n];
        // The box only shows the model's value; it never writes a rounded one back.
        box->setRange(b.Min, b.Max);
        box->setSingleStep(b.Step);
        // Set after the range, because a spin box clamps to the range it has. With 0 to 1 left
        // over from another filter, a value of 5 would turn into 1.
        box->setValue(b.Value);
        box->setVisible(b.Visible);
    }
    labelA->setText(m.LabelA);
    labelB->setText(m.LabelB);
    labelA->setVisible(m.LabelAVisible);
    labelB->setVisible(m.LabelBVisible);
    // The colour list and the 3D lists have no counterpart in the audio group.
    if (video) {
        catalogue->setVisible(m.CatalogueVisible);
        t.ListBox5->setVisible(m.ColoursVisible);
        SetCurrent(t.ListBox5, m.Colour);
        t.ListBox6->setVisible(m.Mode3D);
        t.ListBox7->setVisible(m.Mode3D);
        t.Cancl3dBtn->setVisible(m.Mode3D);
        SetCurrent(t.ListBox6, m.Input3D);
        SetCurrent(t.ListBox7, m.Output3D);
    }
}

// The flag also stops a nested call: a slot that runs while the widgets are being written and asks
// for a refresh returns at once.
void EditorController::Refresh()
{
    if (refreshing_)
        return;
    refreshing_ = true;
    RefreshGroup(Video, true);
    RefreshGroup(Audio, false);
    refreshing_ = false;
}

void EditorController::Status(const QString& text)
{
    core_.Status.Show(text);
}

TLogoSettings EditorController::LogoSettings() const
{
    TLogoSettings logo;
    logo.On = tab_.CHKWATERMARK->isChecked();
    logo.Path = tab_.edtWatermark->text();
    logo.X = tab_.edtX2->value();
    logo.Y = tab_.edtY2->value();
    logo.Width = tab_.SpinBox9->value();
    logo.Height = tab_.SpinBox10->value();
    return logo;
}

TTitleSettings EditorController::TitleSettings() const
{
    TTitleSettings title;
    title.On = tab_.CHKOVERLAYTEXT->isChecked();
    // toPlainText parts lines with a single LF, and each becomes CR LF: the lines A and B give A,
    // CR, LF, B.
    title.Text = tab_.Memo1->toPlainText().split(QLatin1Char('\n')).join(QStringLiteral("\r\n"));
    title.X = tab_.edtX3->value();
    title.Y = tab_.edtY3->value();
    // A listed face gives its file; a typed or chosen text is a file name.
    const QComboBox* combo = tab_.CMBFONT;
    // The text is looked up instead of using the current index, because typing can leave the index
    // on the face chosen before. A text that matches no item gives -1 and is taken as the file
    // name itself.
    const int listed = combo->findText(combo->currentText(), Qt::MatchExactly);
    const QString file = listed >= 0 ? combo->itemData(listed).toString() : QString();
    title.FontFile = ResolveFontPath(core_.State.FONT_PATH, file.isEmpty() ? combo->currentText() : file);
    title.Size = tab_.edtSize->value();
    // Packs alpha into the top byte, then red, green and blue: opaque red is 0xFFFF0000.
    title.Color = tab_.ColorPicker1->color().rgba();
    return title;
}

TVideoChain EditorController::GetVideoFilterChain()
{
    // A cut's selection mark stays in the list but never filters: reading
    // starts before the section and times start at 0, so it would select on
    // the wrong timeline; the section comes from the start and the length.
    QStringList entries;
    // Copies the entries to keep into a new list, so Video.Chain and the order of its entries stay
    // untouched.
    for (const QString& e : Video.Chain)
        if (!e.startsWith(QLatin1String("select=between(")))
            entries << e;
    TVideoChain chain = BuildVideoFilterChain(entries, LogoSettings(), TitleSettings(), core_.TempFolder());
    if (!chain.LogoCopy.isEmpty()) {
        // The preview shows the logo picture itself again.
        ChooseLogo(tab_.edtWatermark->text());
    }
    return chain;
}

QString EditorController::GetAudioFilterChain() const { return BuildAudioFilterChain(Audio.Chain); }

// A copy left by an earlier call that no SaveAsked followed is removed first. On false the stored
// strings are still those of the previous success, so the caller must not start a save with them.
bool EditorController::PrepareSaveChains()
{
    DropFinishedSaveCopies();
    RemoveFile(pending_copy_);
    pending_copy_.clear();
    try {
        const TVideoChain chain = GetVideoFilterChain();
        // Recorded before the audio string is built, so if that step throws, the copy is still
        // known and gets removed later.
        pending_copy_ = chain.LogoCopy;
        save_audio_ = GetAudioFilterChain();
        save_video_ = chain.Filters;
        return true;
    } catch (const std::exception& e) {
        Prompts().ShowError(core_.Window, QString::fromStdString(e.what()));
        return false;
    }
}

// The save converter runs saves and cuts; a logo copy is kept until it is free.
bool EditorController::SaveRunning() const
{
    return core_.Activity.Running(TJobKind::Save) || core_.Activity.Running(TJobKind::Cut);
}

// Has to follow the request directly, because whether a job runs at this moment decides the copy's
// fate. If another save or cut is running, the copy is kept as well and goes when that ends.
void EditorController::SaveAsked()
{
    if (pending_copy_.isEmpty())
        return;
    if (SaveRunning())
        save_copies_ << pending_copy_;
    else
        RemoveFile(pending_copy_);
    pending_copy_.clear();
}

void EditorController::VideoApplyClick()
{
    TPlayback* player = core_.Playback;
    // Declared outside the try block because the checks and the hand-over below still need it.
    TVideoChain chain;
    try {
        chain = GetVideoFilterChain();
    } catch (const std::exception& e) {
        Prompts().ShowError(core_.Window, QString::fromStdString(e.what()));
        return;
    }
    // A chain the player could not build would stop its picture: try it first.
    const QSize size = player->VideoSize();
    const QString error = CheckVideoFilters(chain.Filters, size.width(), size.height());
    if (!error.isEmpty()) {
        RemoveFile(chain.LogoCopy);
        Prompts().ShowError(core_.Window, QStringLiteral("The video filters cannot be applied: ") + error);
        return;
    }
    // The player leaves the old string first; its logo copy is deleted after that, since the old
    // string reads it. The audio string is passed back unchanged.
    player->SetFilters(chain.Filters, player->AudioFilters());
    // When both names are equal, deleting the old copy would delete the one the new string reads.
    if (player_copy_ != chain.LogoCopy)
        RemoveFile(player_copy_);
    player_copy_ = chain.LogoCopy;
    player_string_ = chain.Filters;
}

// Tries the string first, so a refused one leaves the player's filters as they are. No file is
// written for audio, so there is nothing to clean up.
void EditorController::AudioApplyClick()
{
    TPlayback* player = core_.Playback;
    const QString audio = GetAudioFilterChain();
    const QString error = CheckAudioFilters(audio);
    if (!error.isEmpty()) {
        Prompts().ShowError(core_.Window, QStringLiteral("The audio filters cannot be applied: ") + error);
        return;
    }
    player->SetFilters(player->VideoFilters(), audio);
}

// Empties the player's strings but not the lists in the tab, so another Apply brings the filters
// back. The check then drops the logo copy at once instead of at the next timer tick.
void EditorController::ClearFiltersClick()
{
    TPlayback* player = core_.Playback;
    player->SetFilters(QString(), QString());
    DropPlayerCopyIfStale();
}

void EditorController::DropPlayerCopyIfStale()
{
    if (player_copy_.isEmpty())
        return;
    // Comparing strings catches a change made anywhere, not just one made through this class.
    if (core_.Playback->VideoFilters() == player_string_)
        return;
    RemoveFile(player_copy_);
    player_copy_.clear();
    player_string_.clear();
}

// The copies are not tied to single jobs, so they all wait until neither a save nor a cut runs and
// then go together.
void EditorController::DropFinishedSaveCopies()
{
    if (save_copies_.isEmpty() || SaveRunning())
        return;
    for (const QString& copy : save_copies_)
        RemoveFile(copy);
    save_copies_.clear();
}

// An empty path stands for no copy. The result is not checked, so a file that is already gone is
// no error.
void EditorController::RemoveFile(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

}  // namespace vantelo
