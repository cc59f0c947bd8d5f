#include "PlayerPane.h"

#include "ActivityView.h"
#include "player/qt/TAVView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantelo {

namespace {
QToolButton* toolButton(QToolBar* bar, const char* name, const QString& text, const QString& hint = {})
{
    auto* b = new QToolButton(bar);
    b->setText(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    bar->addWidget(b);
    return b;
}
}  // namespace

PlayerPane::PlayerPane(TActivity& activity, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlayerPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TopToolBar = new QToolBar(this);
    TopToolBar->setObjectName("TopToolBar");
    OpenBtn = toolButton(TopToolBar, "OpenBtn", tr("Open"), tr("Open multiple Multimedia Files to Play"));
    PlayBtn = toolButton(TopToolBar, "PlayBtn", tr("Play"));
    PauseBtn = toolButton(TopToolBar, "PauseBtn", tr("Pause"));
    StepNextBtn = toolButton(TopToolBar, "StepNextBtn", tr("Step Next"));
    SpeedBtn = toolButton(TopToolBar, "SpeedBtn", tr("Speed"), tr("Set Speed faster or slower for Multimedia File Playing"));
    SaveBtn = toolButton(TopToolBar, "SaveBtn", tr("Save"), tr("Save current Multimedia File as selected format"));
    auto* spacer = new QWidget(TopToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    TopToolBar->addWidget(spacer);
    SendSnapBtn = toolButton(TopToolBar, "SendSnapBtn", tr("Send Snap"), tr("Send Multimedia File to another User on the LAN"));
    HistoryBtn = toolButton(TopToolBar, "HistoryBtn", tr("History"), tr("Display Activity History"));
    OptionsBtn = toolButton(TopToolBar, "OptionsBtn", tr("Options"), tr("Display and Select Options"));
    HelpBtn = toolButton(TopToolBar, "HelpBtn", tr("Help"), tr("Display Help"));
    SpeedMenu = new QMenu(this);
    SpeedMenu->setObjectName("SpeedMenu");
    connect(SpeedBtn, &QToolButton::clicked, this,
            [this] { SpeedMenu->popup(SpeedBtn->mapToGlobal(QPoint(0, SpeedBtn->height()))); });
    layout->addWidget(TopToolBar);

    MediaPlayerControl1 = new TAVView(this);
    MediaPlayerControl1->setObjectName("MediaPlayerControl1");
    MediaPlayerControl1->setAutoFillBackground(true);
    QPalette palette = MediaPlayerControl1->palette();
    palette.setColor(QPalette::Window, Qt::black);
    MediaPlayerControl1->setPalette(palette);
    MediaPlayerControl1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(MediaPlayerControl1, 1);

    BottomToolBar = new QToolBar(this);
    BottomToolBar->setObjectName("BottomToolBar");
    auto* bottom = new QWidget(BottomToolBar);
    auto* grid = new QVBoxLayout(bottom);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setSpacing(2);
    Activity = new ActivityView(activity, bottom);
    grid->addWidget(Activity);
    auto* row = new QHBoxLayout;
    JumpBeginBtn = new QToolButton(bottom);
    JumpBeginBtn->setObjectName("JumpBeginBtn");
    JumpBeginBtn->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    JumpBeginBtn->setToolTip(tr("Jump to the beginning"));
    TrackBar1 = new QSlider(Qt::Horizontal, bottom);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(0, 0);
    JumpEndBtn = new QToolButton(bottom);
    JumpEndBtn->setObjectName("JumpEndBtn");
    JumpEndBtn->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    JumpEndBtn->setToolTip(tr("Jump to the end"));
    TrackBar2 = new QSlider(Qt::Vertical, bottom);
    TrackBar2->setObjectName("TrackBar2");
    TrackBar2->setRange(0, 100);
    TrackBar2->setValue(100);
    TrackBar2->setFixedHeight(40);
    TrackBar2->setToolTip(tr("Volume"));
    LoopChk = new QCheckBox(tr("Loop"), bottom);
    LoopChk->setObjectName("LoopChk");
    LoopChk->setToolTip(tr("Repeat Video or Audio Play"));
    row->addWidget(JumpBeginBtn);
    row->addWidget(TrackBar1, 1);
    row->addWidget(JumpEndBtn);
    row->addWidget(TrackBar2);
    row->addWidget(LoopChk);
    grid->addLayout(row);
    BottomToolBar->addWidget(bottom);
    bottom->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(BottomToolBar);
}

}  // namespace vantelo
