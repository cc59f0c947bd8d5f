/*
 * Builds the widgets of four tab pages and returns their pointers in plain structs. Each Build
 * function creates a page under the given parent, fills it with the help of the small factories in
 * the unnamed namespace, which also set the object names, and returns its struct by value. Qt's
 * parent tree owns the widgets, so the pointers in a struct are borrowed and dangle once the page
 * is deleted. No signal is connected here: the caller attaches behaviour through the returned
 * pointers or by looking up object names.
 */
#include "MainTabs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include "shell/data/THistGrid.h"
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

// The position is the mode's identity: BuildCaptureTab makes modes[i] from entry i, so reordering
// the texts also moves the buttons. A const array would normally be private to this source file;
// the extern declaration in the header gives it outside linkage.
const char* const kCaptureModes[7] = {"Video Player Bitmap Capture", "Screen Capture Video", "Screen + Audio Capture",
                                      "Audio Capture",               "Webcam Capture",       "Webcam + Audio Capture",
                                      "DirectShow"};

namespace {
// T needs a constructor that takes just the parent widget. The parent owns the result, so nobody
// deletes it by hand.
template <typename T>
T* named(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(name);
    return w;
}

// An empty hint leaves the button without a tooltip.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& hint = {})
{
    auto* b = named<QPushButton>(parent, name);
    b->setText(text);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// The size is fixed and scaling is off, so a pixmap is drawn centred at its own size and cut off
// where it is larger. Whoever sets the picture has to scale it first.
QLabel* picture(QWidget* parent, const char* name, int w, int h)
{
    auto* l = named<QLabel>(parent, name);
    l->setFixedSize(w, h);
    l->setFrameShape(QFrame::StyledPanel);
    l->setAlignment(Qt::AlignCenter);
    l->setScaledContents(false);
    return l;
}

// A read-only table in which a click selects one whole row; the last column takes up spare width.
THistGrid* grid(QWidget* parent, const char* name)
{
    auto* g = named<THistGrid>(parent, name);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setStretchLastSection(true);
    g->verticalHeader()->setDefaultSectionSize(22);
    g->setMinimumHeight(160);
    return g;
}

QListWidget* tiles(QWidget* parent, const char* name)
{
    auto* t = named<QListWidget>(parent, name);
    t->setViewMode(QListView::IconMode);
    t->setResizeMode(QListView::Adjust);
    // Icon mode would otherwise let the user drag tiles about, so movement is switched off after
    // the mode is chosen.
    t->setMovement(QListView::Static);
    t->setIconSize(QSize(96, 72));
    // The cell is larger than the 96 by 72 icon: 24 pixels are left in width and 38 in height, the
    // latter for the wrapped caption.
    t->setGridSize(QSize(120, 110));
    t->setWordWrap(true);
    return t;
}
}  // namespace

// The toolbar keeps its natural height and the tile list, with stretch 1, takes the rest of the
// page.
FavoritesTab BuildFavoritesTab(QWidget* parent)
{
    FavoritesTab t;
    t.page = named<QWidget>(parent, "FavoritesPage");
    auto* layout = new QVBoxLayout(t.page);
    layout->setContentsMargins(0, 0, 0, 0);
    t.toolBar = named<QToolBar>(t.page, "FavoritesToolBar");
    t.AddFavBtn = button(t.toolBar, "AddFavBtn", QObject::tr("Add To Favorites"));
    t.DelFavBtn = button(t.toolBar, "DelFavBtn", QObject::tr("Delete from Favorites"));
    t.ShareBtn = button(t.toolBar, "ShareBtn", QObject::tr("Share"));
    t.SendBtn = button(t.toolBar, "SendBtn", QObject::tr("Send"));
    // A button appears on a toolbar through addWidget, in the order of this list; having the bar
    // as parent is not enough. To hide one later, use the QAction that addWidget returns, since
    // hide() on the button itself does not work there.
    for (QPushButton* b : {t.AddFavBtn, t.DelFavBtn, t.ShareBtn, t.SendBtn})
        t.toolBar->addWidget(b);
    layout->addWidget(t.toolBar);
    t.TileList1 = tiles(t.page, "TileList1");
    layout->addWidget(t.TileList1, 1);
    return t;
}

// Stacks three group boxes, for cutting, joining and merging, above a grid that alone has stretch
// and so gets the spare height.
CutJoinMergeTab BuildCutJoinMergeTab(QWidget* parent)
{
    CutJoinMergeTab t;
    t.page = named<QWidget>(parent, "CutJoinMergePage");
    auto* layout = new QVBoxLayout(t.page);

    auto* cut = named<QGroupBox>(t.page, "CutGroup");
    cut->setTitle(QStringLiteral(" Select Start and End to Cut "));
    auto* cutLayout = new QGridLayout(cut);
    t.TrackBar3 = named<QSlider>(cut, "TrackBar3");
    t.TrackBar3->setOrientation(Qt::Horizontal);
    // An empty range pins the handle at 0 until a handler sets a real maximum.
    t.TrackBar3->setRange(0, 0);
    t.Image3 = picture(cut, "Image3", 120, 68);
    t.Image4 = picture(cut, "Image4", 120, 68);
    t.Image5 = picture(cut, "Image5", 120, 68);
    t.Label18 = named<QLabel>(cut, "Label18");
    t.Label18->setText(QObject::tr("Begin Pos:"));
    t.Label19 = named<QLabel>(cut, "Label19");
    t.Label19->setText(QObject::tr("End Pos:"));
    t.CutBegBtn = button(cut, "CutBegBtn", QObject::tr("Begin"), QObject::tr("Select Beginning Position to Start Current Video"));
    t.CutEndBtn = button(cut, "CutEndBtn", QObject::tr("End"), QObject::tr("Select End Position for Current Video"));
    t.CutSavBtn = button(cut, "CutSavBtn", QObject::tr("Cut/Save"), QObject::tr("Perform Cut and Save on Video"));
    // The slider spans all three columns. Below it Label18 stands under Image4 and Label19 under
    // Image5, so those two pictures line up with the begin and end texts.
    cutLayout->addWidget(t.TrackBar3, 0, 0, 1, 3);
    cutLayout->addWidget(t.Image3, 1, 0);
    cutLayout->addWidget(t.Image4, 1, 1);
    cutLayout->addWidget(t.Image5, 1, 2);
    cutLayout->addWidget(t.Label18, 2, 1);
    cutLayout->addWidget(t.Label19, 2, 2);
    cutLayout->addWidget(t.CutBegBtn, 3, 0);
    cutLayout->addWidget(t.CutEndBtn, 3, 1);
    cutLayout->addWidget(t.CutSavBtn, 3, 2);
    layout->addWidget(cut);

    auto* join = named<QGroupBox>(t.page, "JoinGroup");
    join->setTitle(QStringLiteral(" Join Two Video Files "));
    auto* joinLayout = new QGridLayout(join);
    joinLayout->addWidget(new QLabel(QObject::tr("Join Videos:"), join), 0, 0);
    t.ListBox8 = named<QListWidget>(join, "ListBox8");
    t.ListBox8->setMaximumHeight(70);
    // Spans two rows so that "Add" and "Clear" fit one above the other beside it.
    joinLayout->addWidget(t.ListBox8, 0, 1, 2, 1);
    t.VidJinBtn1 = button(join, "VidJinBtn1", QObject::tr("Add"));
    t.VidJinBtn2 = button(join, "VidJinBtn2", QObject::tr("Clear"));
    t.VidJoinBtn = button(join, "VidJoinBtn", QObject::tr("Join"), QObject::tr("Join last Video to end of former Video"));
    joinLayout->addWidget(t.VidJinBtn1, 0, 2);
    joinLayout->addWidget(t.VidJinBtn2, 1, 2);
    t.ProgressBar2 = named<QProgressBar>(join, "ProgressBar2");
    // Progress is given in percent. A range of 0 to 0 would turn the bar into a busy indicator
    // instead.
    t.ProgressBar2->setRange(0, 100);
    t.ProgressBar2->setValue(0);
    joinLayout->addWidget(t.ProgressBar2, 2, 0, 1, 2);
    joinLayout->addWidget(t.VidJoinBtn, 2, 2);
    layout->addWidget(join);

    auto* merge = named<QGroupBox>(t.page, "MergeGroup");
    merge->setTitle(QStringLiteral(" Merge Video and Audio Files"));
    auto* mergeLayout = new QGridLayout(merge);
    mergeLayout->addWidget(new QLabel(QObject::tr("Video:"), merge), 0, 0);
    t.edtVideo = named<QLineEdit>(merge, "edtVideo");
    // Read-only, as is edtAudio: a path gets in through code, not by typing.
    t.edtVideo->setReadOnly(true);
    mergeLayout->addWidget(t.edtVideo, 0, 1);
    // Easily confused with the join group's buttons: VidJinBtn is the "..." beside edtVideo, while
    // VidJinBtn1 and VidJinBtn2 are "Add" and "Clear" for ListBox8.
    t.VidJinBtn = button(merge, "VidJinBtn", QObject::tr("..."));
    mergeLayout->addWidget(t.VidJinBtn, 0, 2);
    mergeLayout->addWidget(new QLabel(QObject::tr("Audio:"), merge), 1, 0);
    t.edtAudio = named<QLineEdit>(merge, "edtAudio");
    t.edtAudio->setReadOnly(true);
    mergeLayout->addWidget(t.edtAudio, 1, 1);
    t.AudJinBtn = button(merge, "AudJinBtn", QObject::tr("..."));
    mergeLayout->addWidget(t.AudJinBtn, 1, 2);
    t.pbProgress = named<QProgressBar>(merge, "pbProgress");
    t.pbProgress->setRange(0, 100);
    t.pbProgress->setValue(0);
    mergeLayout->addWidget(t.pbProgress, 2, 0, 1, 2);
    t.btnMerge = button(merge, "btnMerge", QObject::tr("Merge"), QObject::tr("Merge Video and Audio Files together"));
    mergeLayout->addWidget(t.btnMerge, 2, 2);
    layout->addWidget(merge);

    t.Grid1 = grid(t.page, "Grid1");
    layout->addWidget(t.Grid1, 1);
    return t;
}

// Controls are created first and put on the toolbar afterwards; the addWidget calls further down
// decide the order the user sees.
SlideShowTab BuildSlideShowTab(QWidget* parent)
{
    SlideShowTab t;
    t.page = named<QWidget>(parent, "SlideShowPage");
    auto* layout = new QVBoxLayout(t.page);
    layout->setContentsMargins(0, 0, 0, 0);
    t.toolBar = named<QToolBar>(t.page, "SlideShowToolBar");
    t.SSSelectBtn = button(t.toolBar, "SSSelectBtn", QObject::tr("Select"),
                           QObject::tr("Select one or Multiple Photos from Open Dialog to add to Slide Show"));
    t.SSDelBtn = button(t.toolBar, "SSDelBtn", QObject::tr("Delete"), QObject::tr("Delete Selected Photo from Slide Show"));
    t.SSSaveBtn = button(t.toolBar, "SSSaveBtn", QObject::tr("Save"), QObject::tr("Create Video File from Photos Selected"));
    t.CMBSLS = named<QComboBox>(t.toolBar, "CMBSLS");
    // Editable, so its text may be one that is not in the list.
    t.CMBSLS->setEditable(true);
    t.CMBSLS->setToolTip(QObject::tr("Select Slide Show to display"));
    t.CMBSLS->setMinimumWidth(120);
    t.SSADDBtn = button(t.toolBar, "SSADDBtn", QObject::tr("+"));
    t.SSRunBtn = button(t.toolBar, "SSRunBtn", QObject::tr("Run"));
    t.CMBSLSTIME = named<QComboBox>(t.toolBar, "CMBSLSTIME");
    // The index does not give the seconds: the steps are even up to 10 seconds at index 7, then 12
    // seconds follows at index 8. The leading blank pads one-digit numbers to two places and is
    // part of the item text.
    for (const char* row : {" 3 Seconds", " 4 Seconds", " 5 Seconds", " 6 Seconds", " 7 Seconds", " 8 Seconds",
                            " 9 Seconds", "10 Seconds", "12 Seconds", "15 Seconds", "20 Seconds", "25 Seconds",
                            "30 Seconds", "45 Seconds", "60 Seconds", "90 Seconds", "120 Seconds"})
        t.CMBSLSTIME->addItem(row);
    // Index 2 is " 5 Seconds"; adding a row before it would change the default.
    t.CMBSLSTIME->setCurrentIndex(2);
    t.toolBar->addWidget(t.SSSelectBtn);
    t.toolBar->addWidget(t.SSDelBtn);
    t.toolBar->addWidget(t.SSSaveBtn);
    t.toolBar->addWidget(t.CMBSLS);
    t.toolBar->addWidget(t.SSADDBtn);
    t.toolBar->addWidget(t.SSRunBtn);
    t.toolBar->addWidget(t.CMBSLSTIME);
    layout->addWidget(t.toolBar);
    t.TileList2 = tiles(t.page, "TileList2");
    layout->addWidget(t.TileList2, 1);
    return t;
}

// Lays out the modes on the left and recording controls on the right, then the device tabs, two
// pictures and a grid that takes the spare height.
CaptureTab BuildCaptureTab(QWidget* parent)
{
    CaptureTab t;
    t.page = named<QWidget>(parent, "CapturePage");
    auto* layout = new QVBoxLayout(t.page);

    // Created without a parent; the addLayout call below hands it to the page's layout, which then
    // owns it. The same holds for the other nested layouts.
    auto* top = new QHBoxLayout;
    auto* modeBox = named<QGroupBox>(t.page, "CaptureModeGroup");
    auto* modeLayout = new QVBoxLayout(modeBox);
    // The 7 must agree with the sizes of kCaptureModes and CaptureTab::modes.
    for (int i = 0; i < 7; ++i) {
        // Sharing modeBox as parent makes the radio buttons exclude one another, so no
        // QButtonGroup is needed.
        t.modes[i] = new QRadioButton(QString::fromUtf8(kCaptureModes[i]), modeBox);
        t.modes[i]->setObjectName(QStringLiteral("CaptureMode%1").arg(i));
        modeLayout->addWidget(t.modes[i]);
    }
    // With one button checked from the start, the exclusive group has a mode selected before the
    // first click.
    t.modes[0]->setChecked(true);
    top->addWidget(modeBox);

    auto* right = new QVBoxLayout;
    t.RecordBtn = button(t.page, "RecordBtn", QObject::tr("Record"), QObject::tr("Start Recording and Stop recording Video"));
    right->addWidget(t.RecordBtn);
    t.lblFile = named<QLabel>(t.page, "lblFile");
    t.lblFile->setText(QObject::tr("File"));
    right->addWidget(t.lblFile);
    t.regionLabel = named<QLabel>(t.page, "RegionLabel");
    t.regionLabel->setText(QObject::tr("Width/Height - x / y"));
    right->addWidget(t.regionLabel);
    auto* region = new QGridLayout;
    // Each row holds the address of a pointer inside t, so the loop can create a spin box and
    // store it in the matching field. The addresses are used only while t is alive in this
    // function.
    const struct {
        QSpinBox** box;
        const char* name;
        int value;
    } boxes[] = {{&t.SpinBoxCp1, "SpinBoxCp1", 1200}, {&t.SpinBoxCp2, "SpinBoxCp2", 750},
                 {&t.SpinBoxCp3, "SpinBoxCp3", 1200}, {&t.SpinBoxCp4, "SpinBoxCp4", 750}};
    int i = 0;
    // The range is set before the value because a new QSpinBox stops at 99 and would cut 1200 down
    // to that.
    for (const auto& b : boxes) {
        *b.box = named<QSpinBox>(t.page, b.name);
        (*b.box)->setRange(0, 4000);
        (*b.box)->setValue(b.value);
        // Fills the grid row by row: i = 0 and 1 go to row 0, i = 2 and 3 to row 1.
        region->addWidget(*b.box, i / 2, i % 2);
        ++i;
    }
    right->addLayout(region);
    // An explicit hide() lasts when the page itself is shown, so these controls stay out of sight
    // until code shows them. The casts give the braced list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(t.regionLabel), static_cast<QWidget*>(t.SpinBoxCp1),
                       static_cast<QWidget*>(t.SpinBoxCp2), static_cast<QWidget*>(t.SpinBoxCp3),
                       static_cast<QWidget*>(t.SpinBoxCp4)})
        w->hide();
    right->addStretch(1);
    top->addLayout(right);
    layout->addLayout(top);

    t.tbcDevices = named<QTabWidget>(t.page, "tbcDevices");
    // Made without a parent because addTab below takes ownership; the page called mac is handled
    // alike. Both device pages are built on every platform, with their combo boxes empty.
    auto* win = new QWidget;
    auto* winLayout = new QGridLayout(win);
    winLayout->addWidget(new QLabel(QObject::tr("Capture Video Device(Win)"), win), 0, 0);
    t.CMBDV = named<QComboBox>(win, "CMBDV");
    winLayout->addWidget(t.CMBDV, 0, 1);
    winLayout->addWidget(new QLabel(QObject::tr("Capture Audio Device(Win)"), win), 1, 0);
    t.CMBDA = named<QComboBox>(win, "CMBDA");
    winLayout->addWidget(t.CMBDA, 1, 1);
    t.tbcDevices->addTab(win, QStringLiteral("DirectShow(Win)"));
    auto* mac = new QWidget;
    auto* macLayout = new QGridLayout(mac);
    t.CMBMacVideo = named<QComboBox>(mac, "CMBMacVideo");
    t.CMBMacAudio = named<QComboBox>(mac, "CMBMacAudio");
    macLayout->addWidget(t.CMBMacVideo, 0, 0);
    macLayout->addWidget(t.CMBMacAudio, 1, 0);
    t.tbcDevices->addTab(mac, QStringLiteral("Quicktime(Mac)"));
    layout->addWidget(t.tbcDevices);

    auto* pictures = new QHBoxLayout;
    t.imgCapture = picture(t.page, "imgCapture", 200, 112);
    t.imgPreview = picture(t.page, "imgPreview", 200, 112);
    pictures->addWidget(t.imgCapture);
    pictures->addWidget(t.imgPreview);
    pictures->addStretch(1);
    layout->addLayout(pictures);

    t.Grid2 = grid(t.page, "Grid2");
    layout->addWidget(t.Grid2, 1);
    return t;
}

}  // namespace vantelo
