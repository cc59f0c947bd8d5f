// The player pane's controls: the top tool bar, the video view and the bottom
// tool bar with the running jobs, the position and volume bars and "Loop".
// Only the layout lives here; PlaybackControls gives them their behaviour.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QMenu;
class QSlider;
class QToolBar;
class QToolButton;

namespace vantelo {

class ActivityView;
class TActivity;

class PlayerPane : public QWidget {
    Q_OBJECT
public:
    // The activity view shows `activity`'s jobs.
    explicit PlayerPane(TActivity& activity, QWidget* parent = nullptr);

    QToolBar* TopToolBar = nullptr;
    QWidget* MediaPlayerControl1 = nullptr;  // the video view (a TAVView)
    QToolBar* BottomToolBar = nullptr;
    QToolButton* OpenBtn = nullptr;
    QToolButton* PlayBtn = nullptr;
    QToolButton* PauseBtn = nullptr;
    QToolButton* StepNextBtn = nullptr;
    QToolButton* SpeedBtn = nullptr;
    QToolButton* SaveBtn = nullptr;
    QToolButton* SendSnapBtn = nullptr;
    QToolButton* HistoryBtn = nullptr;
    QToolButton* OptionsBtn = nullptr;
    QToolButton* HelpBtn = nullptr;
    QMenu* SpeedMenu = nullptr;
    ActivityView* Activity = nullptr;  // the running jobs, in place of one shared progress bar
    QSlider* TrackBar1 = nullptr;  // position, media seconds
    QLabel* TimeLabel = nullptr;   // position and duration beside the bar
    QToolButton* MuteBtn = nullptr;  // checked: silent, the volume kept
    QSlider* TrackBar2 = nullptr;  // volume, 0..100 for 0..1
    QCheckBox* LoopChk = nullptr;
    QToolButton* JumpBeginBtn = nullptr;
    QToolButton* JumpEndBtn = nullptr;

    // Gives the buttons the program's own icons in an ink that reads on the style.
    void SetIcons();

protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace vantelo
