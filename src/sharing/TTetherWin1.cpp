/*
 * Takes in pictures that come from other computers and lets the user keep them. PictureReceived
 * brings the window up, puts the picture into picture_ and, unless STOPTHUMBNL_FLG is set, files
 * it in the list under a name from NewThumbName. A click on a thumbnail copies its stored picture
 * back into picture_; Select writes picture_ to disk and makes that file CURRENT_PATH. Save works
 * on the list's current item and Save All on the whole list, so neither depends on what is shown
 * large.
 */
#include "TTetherWin1.h"

#include "core/FileFilters.h"
#include "core/Prompts.h"
#include "core/WidgetKit.h"
#include "core/TWindowCore.h"
#include "data/StrUtils.h"

#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

// Names and patterns alternate between the bars. The order matters: SaveClick and SaveAllClick
// preselect the entry at index 2, Jpg, to go with their "jpg" suffix.
const QString TTetherWin1::WKFILTER = QStringLiteral(
    "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif | *.tif;|Wmf | "
    "*.wmf;|All Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.wmf");

namespace {

QPushButton* ToolButton(QToolBar* bar, const char* name, const QString& text, const QString& hint = {},
                        bool visible = true)
{
    QPushButton* b = kit::Button(bar, name, text, hint);
    // A widget on a tool bar is shown and hidden through its action.
    bar->addWidget(b)->setVisible(visible);
    return b;
}

// A thumbnail of 85 by 85, the picture centred in it.
QIcon ThumbIcon(const QImage& picture)
{
    QImage square(85, 85, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the margins around the picture must be cleared
    // first.
    square.fill(Qt::transparent);
    if (picture.height() > 0) {
        const QImage small = picture.scaled(85, 85, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter p(&square);
        // A 400 by 200 picture shrinks to 85 by 42 and is drawn at x 0, y 21.
        p.drawImage((85 - small.width()) / 2, (85 - small.height()) / 2, small);
    }
    return QIcon(QPixmap::fromImage(square));
}

}  // namespace

TTetherWin1::TTetherWin1(TWindowCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName("TetherWin1");
    setWindowTitle(QStringLiteral("Photos Sent from another Computer or Device"));
    resize(830, 617);
    // Leaving this window open does not keep the program running once its other windows are
    // closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    HelpBtn = ToolButton(ToolBar1, "HelpBtn", QStringLiteral("Help"));
    SelectBtn = ToolButton(ToolBar1, "SelectBtn", QStringLiteral("Select"), QStringLiteral("Select Photo here to Edit"));
    SaveBtn = ToolButton(ToolBar1, "SaveBtn", QStringLiteral("Save"), QStringLiteral("Permanently Save Edits to Photo"));
    SaveAllBtn =
        ToolButton(ToolBar1, "SaveAllBtn", QStringLiteral("Save All"), QStringLiteral("Permanently Save Edits to Photo"));
    StopBtn = ToolButton(ToolBar1, "StopBtn", QStringLiteral("Stop"), QStringLiteral("Stop Adding ThumbNails"));
    ThumbNailBtn = ToolButton(ToolBar1, "ThumbNailBtn", QStringLiteral("ThumbNail"), {}, false);
    SaveBtn->setEnabled(false);
    layout->addWidget(ToolBar1);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Image1 = new QLabel(Splitter1);
    Image1->setObjectName("Image1");
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setMinimumSize(100, 100);
    // Without Ignored, a large pixmap's size hint would press on the splitter and the window; the
    // picture has to follow the label's size, not the reverse.
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    ListBox1 = new QListWidget(Splitter1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setViewMode(QListView::IconMode);
    ListBox1->setResizeMode(QListView::Adjust);
    ListBox1->setMovement(QListView::Static);
    ListBox1->setIconSize(QSize(85, 85));
    ListBox1->setGridSize(QSize(180, 102));
    ListBox1->setMinimumWidth(2 * 180 + 24);  // two columns
    ListBox1->setUniformItemSizes(true);
    Splitter1->addWidget(Image1);
    Splitter1->addWidget(ListBox1);
    // Index 0 is Image1: width gained by the window goes to the picture, not to the thumbnails.
    Splitter1->setStretchFactor(0, 1);
    layout->addWidget(Splitter1, 1);

    auto* status = new QStatusBar(this);
    status->setObjectName("StatusBar1");
    Label1 = new QLabel(status);
    Label1->setObjectName("Label1");
    // Names may come from other computers.
    Label1->setTextFormat(Qt::PlainText);
    status->addWidget(Label1, 1);
    layout->addWidget(status);

    connect(HelpBtn, &QPushButton::clicked, this, &TTetherWin1::HelpClick);
    connect(SelectBtn, &QPushButton::clicked, this, &TTetherWin1::SelectClick);
    connect(SaveBtn, &QPushButton::clicked, this, &TTetherWin1::SaveClick);
    connect(SaveAllBtn, &QPushButton::clicked, this, &TTetherWin1::SaveAllClick);
    connect(StopBtn, &QPushButton::clicked, this, &TTetherWin1::StopClick);
    // Adds the large picture even while STOPTHUMBNL_FLG is set; only PictureReceived looks at that
    // flag.
    connect(ThumbNailBtn, &QPushButton::clicked, this, [this] { AddThumbnail(picture_, NewThumbName()); });
    connect(ListBox1, &QListWidget::itemClicked, this, &TTetherWin1::ThumbnailClick);
    // Qt reports the first click of a double click as itemClicked, so ThumbnailClick has already
    // made this item's picture the one SelectClick writes.
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { SelectClick(); });
}

void TTetherWin1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A picture set while the window was hidden was fitted to whatever size the label had then, so
    // it is fitted again.
    UpdateImage1();
}

void TTetherWin1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateImage1();
}

// Fits picture_ to the label by shrinking only: in a 400 by 400 label a 1600 by 1200 picture
// becomes 400 by 300, while a 200 by 100 one keeps its size. It scales from the full picture each
// time, so repeated resizing loses no detail.
void TTetherWin1::UpdateImage1()
{
    if (picture_.isNull()) {
        Image1->clear();
        return;
    }
    const QSize box = Image1->size();
    const QImage shown = picture_.width() > box.width() || picture_.height() > box.height()
                             ? picture_.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : picture_;
    Image1->setPixmap(QPixmap::fromImage(shown));
}

void TTetherWin1::ShowPicture(const QImage& picture)
{
    picture_ = picture;
    UpdateImage1();
}

void TTetherWin1::PictureReceived(const QImage& picture)
{
    // Shown before the picture is set, so that UpdateImage1 measures the label in a visible
    // window.
    show();
    raise();
    ShowPicture(picture);
    if (!core_.Flags().STOPTHUMBNL_FLG)
        AddThumbnail(picture, NewThumbName());
}

// The result serves as a file name in SelectClick and SaveAllClick, hence no slash or colon: "a/b
// 1:02" gives "ab102.jpg". Other characters pass through unchanged.
QString TTetherWin1::MakeThumbName(const QString& text)
{
    QString name = text;
    name.remove(QLatin1Char('/')).remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    return name + QStringLiteral(".jpg");
}

QString TTetherWin1::NewThumbName()
{
    const QString base = MakeThumbName(QStringLiteral("LAN") + DateTimeText(QDateTime::currentDateTime()));
    // Several pictures in one second get "-2", "-3"... before the extension.
    QSet<QString> taken;
    for (int i = 0; i < ListBox1->count(); ++i)
        taken.insert(ListBox1->item(i)->data(NameRole).toString());
    // SelectClick makes names without adding them to the list, so the last name made counts as
    // taken as well.
    taken.insert(WKTHMBNAME);
    QString name = base;
    // Cuts the four characters of ".jpg", which MakeThumbName always appends.
    const QString stem = base.left(base.size() - 4);
    for (int n = 2; taken.contains(name); ++n)
        name = QStringLiteral("%1-%2.jpg").arg(stem).arg(n);
    WKTHMBNAME = name;
    return name;
}

// Appends at the end, so row 0 is the oldest thumbnail and the first to go. With 500 in the list,
// one is dropped before the new one is added. The large picture is held separately in picture_ and
// stays even if its thumbnail is dropped.
void TTetherWin1::AddThumbnail(const QImage& picture, const QString& name)
{
    ListBox1->setUpdatesEnabled(false);
    // takeItem hands the item over to the caller, so it must be deleted here.
    while (ListBox1->count() >= MaxThumbnails)
        delete ListBox1->takeItem(0);
    auto* item = new QListWidgetItem(name);
    if (picture.height() > 0)
        item->setIcon(ThumbIcon(picture));
    // The full picture is stored beside its small icon, because clicking and saving need it at its
    // original size.
    item->setData(PictureRole, picture);
    item->setData(NameRole, name);
    item->setToolTip(name);
    item->setSizeHint(QSize(180, 102));
    ListBox1->addItem(item);
    ListBox1->setUpdatesEnabled(true);
    SaveBtn->setEnabled(ListBox1->count() > 0);
}

void TTetherWin1::ThumbnailClick(QListWidgetItem* item)
{
    if (item)
        ShowPicture(item->data(PictureRole).value<QImage>());
}

// Acts on picture_, not on the list's current item. CURRENT_PATH, the label and the signal change
// only after the file is written, so a failed write leaves the earlier selection in place.
void TTetherWin1::SelectClick()
{
    if (ListBox1->count() == 0)
        return;
    // The other tabs act on CURRENT_PATH as a file: the picture becomes one
    // in the download folder first.
    const QString path = core_.Options().SENDFILE_PATH + NewThumbName();
    // The ".jpg" ending makes save write a JPEG. SENDFILE_PATH is joined to the name without a
    // separator, so it has to end with one.
    if (picture_.isNull() || !picture_.save(path)) {
        Prompts().ShowError(this, QStringLiteral("The picture could not be written to %1, so it was not selected.").arg(path));
        return;
    }
    core_.Flags().CURRENT_PATH = path;
    Label1->setText(path + QStringLiteral(" Selected."));
    emit PictureSelected(picture_, path);
}

QString TTetherWin1::QtFilter() { return QtFileFilters(WKFILTER).join(QStringLiteral(";;")); }

// Saves the current item's stored picture in the format the chosen file's suffix names. A
// cancelled dialog gives an empty path and changes nothing.
void TTetherWin1::SaveClick()
{
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item)
        return;
    const QString filter = QtFilter();
    const QString name = item->data(NameRole).toString();
    const QString path = Prompts().SaveFile(this, QStringLiteral("Save Photo in ThumbNail to a Folder"),
                                            QDir(core_.Flags().ROOTPATH).filePath(name), filter,
                                            filter.split(QStringLiteral(";;")).value(2), QStringLiteral("jpg"));
    if (path.isEmpty())
        return;
    if (!item->data(PictureRole).value<QImage>().save(path)) {
        Prompts().ShowError(this, QStringLiteral("The photo could not be saved as \"%1\".").arg(path));
        return;
    }
    Label1->setText(path + QStringLiteral(" Successfully Saved."));
}

// Uses a save dialog to choose a folder: the file name given there is thrown away and each picture
// is saved under its own thumbnail name.
void TTetherWin1::SaveAllClick()
{
    if (ListBox1->count() == 0)
        return;
    const QString filter = QtFilter();
    const QString path = Prompts().SaveFile(this, QStringLiteral("Save All Photos in ThumbNails to Selected Folder"),
                                            QDir(core_.Flags().ROOTPATH).filePath(QStringLiteral("any name")),
                                            filter, filter.split(QStringLiteral(";;")).value(2),
                                            QStringLiteral("jpg"));
    if (path.isEmpty())
        return;
    const int at = path.lastIndexOf(core_.Flags().FILE_DELIM2);
    // The delimiter stays on the folder, as names are appended directly: with "/" as the
    // delimiter, "/pics/any name.jpg" gives "/pics/".
    const QString folder = at < 0 ? QString() : path.left(at + 1);
    QStringList failed;
    for (int i = 0; i < ListBox1->count(); ++i) {
        const QListWidgetItem* item = ListBox1->item(i);
        const QString target = folder + item->data(NameRole).toString();
        // One failure does not end the loop; the failed paths are gathered and reported together
        // afterwards.
        if (!item->data(PictureRole).value<QImage>().save(target))
            failed << target;
    }
    if (!failed.isEmpty())
        Prompts().ShowError(this, QStringLiteral("These photos could not be saved:\n") + failed.join('\n'));
    else
        Label1->setText(folder + QStringLiteral(" Successfully Saved."));
}

// The button's text is the state tested here, so renaming or translating it must be matched in
// this comparison. Pictures that arrive while stopped are still shown large, but get no thumbnail
// later.
void TTetherWin1::StopClick()
{
    TRunFlags& f = core_.Flags();
    if (StopBtn->text() == QStringLiteral("Stop")) {
        f.STOPTHUMBNL_FLG = true;
        StopBtn->setText(QStringLiteral("Start"));
    } else {
        f.STOPTHUMBNL_FLG = false;
        StopBtn->setText(QStringLiteral("Stop"));
    }
}

void TTetherWin1::HelpClick()
{
    core_.Flags().HELPFRM_CDE = QStringLiteral("T");
    // The help code is set even when no help is attached.
    if (core_.Help)
        core_.Help->ShowHelp(QStringLiteral("T"));
}

}  // namespace vantelo
