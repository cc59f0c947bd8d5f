/*
 * Builds the page's widgets and layout and nothing more: no signal is connected and no file is
 * touched here. Three group boxes for cut, join and merge are stacked above a grid, each with its
 * own grid layout. The widgets are kept in members, which CutJoinMergeController uses to connect
 * the buttons and to show positions, pictures and progress.
 */
#include "CutJoinMergeTab.h"

#include "core/WidgetKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

CutJoinMergeTab::CutJoinMergeTab(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CutJoinMergePage"));
    // Giving the layout this page as parent installs it at once; the group boxes are then added
    // from top to bottom in the order they are built.
    auto* layout = new QVBoxLayout(this);

    auto* cut = kit::Named<QGroupBox>(this, "CutGroup");
    cut->setTitle(QStringLiteral(" Select Start and End to Cut "));
    auto* cutLayout = new QGridLayout(cut);
    TrackBar3 = kit::Named<QSlider>(cut, "TrackBar3");
    TrackBar3->setOrientation(Qt::Horizontal);
    // An empty range pins the bar at 0 until a file is open and the controller sets the maximum to
    // its length in seconds.
    TrackBar3->setRange(0, 0);
    // Three previews of equal size: Image3 shows the current position, Image4 the Begin mark and
    // Image5 the End mark.
    Image3 = kit::Picture(cut, "Image3", 120, 68);
    Image4 = kit::Picture(cut, "Image4", 120, 68);
    Image5 = kit::Picture(cut, "Image5", 120, 68);
    Label18 = kit::Named<QLabel>(cut, "Label18");
    // The starting text has no number; the controller replaces it with one such as "Begin Pos: 5"
    // once the mark is set.
    Label18->setText(QObject::tr("Begin Pos:"));
    Label19 = kit::Named<QLabel>(cut, "Label19");
    Label19->setText(QObject::tr("End Pos:"));
    CutBegBtn = kit::Button(cut, "CutBegBtn", QObject::tr("Begin"), QObject::tr("Select Beginning Position to Start Current Video"));
    CutEndBtn = kit::Button(cut, "CutEndBtn", QObject::tr("End"), QObject::tr("Select End Position for Current Video"));
    CutSavBtn = kit::Button(cut, "CutSavBtn", QObject::tr("Cut/Save"), QObject::tr("Perform Cut and Save on Video"));
    // The bar spans all three columns. Below it, the Begin and End labels sit right under their
    // pictures in columns 1 and 2, while the three buttons fill columns 0 to 2.
    cutLayout->addWidget(TrackBar3, 0, 0, 1, 3);
    cutLayout->addWidget(Image3, 1, 0);
    cutLayout->addWidget(Image4, 1, 1);
    cutLayout->addWidget(Image5, 1, 2);
    cutLayout->addWidget(Label18, 2, 1);
    cutLayout->addWidget(Label19, 2, 2);
    cutLayout->addWidget(CutBegBtn, 3, 0);
    cutLayout->addWidget(CutEndBtn, 3, 1);
    cutLayout->addWidget(CutSavBtn, 3, 2);
    CutCopyChk = kit::Named<QCheckBox>(cut, "CutCopyChk");
    CutCopyChk->setText(QObject::tr("Keep original (no re-encode)"));
    // Copied streams can only start at a key frame, so with one at 3 and Begin at 5 the result
    // starts at 3.
    CutCopyChk->setToolTip(QObject::tr("Copy the streams from the key frame at or before the Begin position"));
    cutLayout->addWidget(CutCopyChk, 4, 0, 1, 3);
    layout->addWidget(cut);

    auto* join = kit::Named<QGroupBox>(this, "JoinGroup");
    join->setTitle(QStringLiteral(" Join Two Video Files "));
    auto* joinLayout = new QGridLayout(join);
    joinLayout->addWidget(new QLabel(QObject::tr("Join Videos:"), join), 0, 0);
    ListBox8 = kit::Named<QListWidget>(join, "ListBox8");
    ListBox8->setMaximumHeight(70);
    // Spans two rows so that Add and Clear can stand one above the other beside it.
    joinLayout->addWidget(ListBox8, 0, 1, 2, 1);
    VidJinBtn1 = kit::Button(join, "VidJinBtn1", QObject::tr("Add"));
    VidJinBtn2 = kit::Button(join, "VidJinBtn2", QObject::tr("Clear"));
    VidJoinBtn = kit::Button(join, "VidJoinBtn", QObject::tr("Join"), QObject::tr("Join last Video to end of former Video"));
    joinLayout->addWidget(VidJinBtn1, 0, 2);
    joinLayout->addWidget(VidJinBtn2, 1, 2);
    ProgressBar2 = kit::Named<QProgressBar>(join, "ProgressBar2");
    // Progress is in percent: the controller passes the run's figures straight through and sets
    // 100 when the join is done.
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    joinLayout->addWidget(ProgressBar2, 2, 0, 1, 2);
    joinLayout->addWidget(VidJoinBtn, 2, 2);
    layout->addWidget(join);

    auto* merge = kit::Named<QGroupBox>(this, "MergeGroup");
    merge->setTitle(QStringLiteral(" Merge Video and Audio Files"));
    auto* mergeLayout = new QGridLayout(merge);
    mergeLayout->addWidget(new QLabel(QObject::tr("Video:"), merge), 0, 0);
    edtVideo = kit::Named<QLineEdit>(merge, "edtVideo");
    // Read-only, so the path can only come from the file dialog behind the button next to it. The
    // audio field below works the same way.
    edtVideo->setReadOnly(true);
    mergeLayout->addWidget(edtVideo, 0, 1);
    VidJinBtn = kit::Button(merge, "VidJinBtn", QObject::tr("..."));
    mergeLayout->addWidget(VidJinBtn, 0, 2);
    mergeLayout->addWidget(new QLabel(QObject::tr("Audio:"), merge), 1, 0);
    edtAudio = kit::Named<QLineEdit>(merge, "edtAudio");
    edtAudio->setReadOnly(true);
    mergeLayout->addWidget(edtAudio, 1, 1);
    AudJinBtn = kit::Button(merge, "AudJinBtn", QObject::tr("..."));
    mergeLayout->addWidget(AudJinBtn, 1, 2);
    pbProgress = kit::Named<QProgressBar>(merge, "pbProgress");
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    // Covers the label and field columns and leaves the last one to the Merge button, as in the
    // join group.
    mergeLayout->addWidget(pbProgress, 2, 0, 1, 2);
    btnMerge = kit::Button(merge, "btnMerge", QObject::tr("Merge"), QObject::tr("Merge Video and Audio Files together"));
    mergeLayout->addWidget(btnMerge, 2, 2);
    layout->addWidget(merge);

    Grid1 = kit::Grid(this, "Grid1");
    // The stretch of 1 gives spare height to the grid, as the group boxes were added with none.
    layout->addWidget(Grid1, 1);
}

}  // namespace vantelo
