#include "PlayerPane.h"

#include "ActivityView.h"
#include "core/TIcons.h"
#include "player/qt/TAVView.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantelo {

namespace {
// The menu entry follows the button, which features enable and disable.
class EnabledFollower : public QObject {
public:
    explicit EnabledFollower(QAction* action) : QObject(action), action_(action) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            action_->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }

private:
    QAction* action_;
};

QToolButton* toolButton(QToolBar* bar, const char* name, const QString& text, const QString& hint = {})
{
    // An action, so that the tool bar lists it in its extension menu when it
    // does not fit; the menu's choice clicks the hidden button.
    QAction* action = bar->addAction(text);
    if (!hint.isEmpty())
        action->setToolTip(hint);
    auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(action));
    b->setObjectName(QString::fromLatin1(name));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A click on the button triggers the action too; only a button the
    // shown bar had no room for is clicked from here.
    QObject::connect(action, &QAction::triggered, b, [b, bar] {
        if (bar->isVisible() && b->isHidden() && b->isEnabled())
            emit b->clicked(false);
    });
    b->installEventFilter(new EnabledFollower(action));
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
    OpenBtn = toolButton(TopToolBar, "OpenBtn", tr("Open"), tr("Open multiple Multimedia Files to Play (Ctrl+O)"));
    PlayBtn = toolButton(TopToolBar, "PlayBtn", tr("Play"), tr("Play (Space)"));
    PauseBtn = toolButton(TopToolBar, "PauseBtn", tr("Pause"), tr("Pause (Space)"));
    StepNextBtn = toolButton(TopToolBar, "StepNextBtn", tr("Step Next"), tr("Show the next picture (.)"));
    SpeedBtn = toolButton(TopToolBar, "SpeedBtn", tr("Speed"),
                          tr("Set Speed faster or slower for Multimedia File Playing ([ slower, ] faster)"));
    SaveBtn = toolButton(TopToolBar, "SaveBtn", tr("Save"), tr("Save current Multimedia File as selected format"));
    auto* spacer = new QWidget(TopToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    TopToolBar->addWidget(spacer);
    SendSnapBtn = toolButton(TopToolBar, "SendSnapBtn", tr("Send Snap"), tr("Send Multimedia File to another User on the LAN"));
    HistoryBtn = toolButton(TopToolBar, "HistoryBtn", tr("History"), tr("Display Activity History"));
    OptionsBtn = toolButton(TopToolBar, "OptionsBtn", tr("Options"), tr("Display and Select Options"));
    HelpBtn = toolButton(TopToolBar, "HelpBtn", tr("Help"), tr("Display Help (F1)"));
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

    JumpBeginBtn->setToolTip(tr("Jump to the beginning (Home)"));
    TrackBar1 = new QSlider(Qt::Horizontal, bottom);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(0, 0);
    TrackBar1->setToolTip(tr("Position: \u2190/\u2192 5 s, Shift+\u2190/\u2192 1 s"));
    TimeLabel = new QLabel(QStringLiteral("0:00 / 0:00"), bottom);
    TimeLabel->setObjectName("TimeLabel");
    TimeLabel->setTextFormat(Qt::PlainText);
    JumpEndBtn = new QToolButton(bottom);
    JumpEndBtn->setObjectName("JumpEndBtn");

    JumpEndBtn->setToolTip(tr("Jump to the end (End)"));
    MuteBtn = new QToolButton(bottom);
    MuteBtn->setObjectName("MuteBtn");
    MuteBtn->setText(tr("Mute"));
    MuteBtn->setCheckable(true);
    MuteBtn->setToolTip(tr("Sound off or on (M)"));
    TrackBar2 = new QSlider(Qt::Horizontal, bottom);
    TrackBar2->setObjectName("TrackBar2");
    TrackBar2->setRange(0, 100);
    TrackBar2->setValue(100);
    TrackBar2->setFixedWidth(100);
    TrackBar2->setToolTip(tr("Volume (\u2191/\u2193)"));
    LoopChk = new QCheckBox(tr("Loop"), bottom);
    LoopChk->setObjectName("LoopChk");
    LoopChk->setToolTip(tr("Repeat Video or Audio Play"));
    row->addWidget(JumpBeginBtn);
    row->addWidget(TrackBar1, 1);
    row->addWidget(JumpEndBtn);
    row->addWidget(TimeLabel);
    row->addWidget(MuteBtn);
    row->addWidget(TrackBar2);
    row->addWidget(LoopChk);
    grid->addLayout(row);
    BottomToolBar->addWidget(bottom);
    bottom->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(BottomToolBar);
    // The styles' tool button padding leaves the narrow extension button no room for its icon.
    setStyleSheet(QStringLiteral("QToolButton#qt_toolbar_ext_button { padding: 0px; margin: 0px; }"));
    SetIcons();
}

void PlayerPane::SetIcons()
{
    // Qt's own icons vanish on dark styles, and the tool bar's extension
    // button (where buttons that do not fit go) has none under a style sheet.
    SetOwnIcon(JumpBeginBtn, TIconKind::JumpBegin);
    SetOwnIcon(JumpEndBtn, TIconKind::JumpEnd);
    for (QToolBar* bar : {TopToolBar, BottomToolBar})
        if (auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
            SetOwnIcon(more, TIconKind::More);
}

void PlayerPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        SetIcons();
}

}  // namespace vantelo
