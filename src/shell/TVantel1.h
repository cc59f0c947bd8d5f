// The main window: five tabs on the left, the player pane on the right and the
// status bar with the clock. Owns the program's long-lived objects and keeps the
// state fields (TMainState) every feature reads.
#pragma once

#include "MainState.h"
#include "MainTabs.h"

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace vantelo {

class EditorTab;
class PlaybackControls;
class TDataStores;
class TAVCapture;
class TAVConverter;
class TAVProfile;
class TAVProfileList;
class TSaveDialog;
class TSaveProfile;
class TSetOptn1;
class TTetherWin1;
class THistLog1;
class TPrmptUTube1;
class THelpWin1;
class TQuikStart1;

// What the status line shows about the player, once per second.
struct PlayerStatus {
    bool playing = false;
    double position = 0;   // seconds
    double duration = 0;   // seconds
    double frameRate = 0;  // video frames per second
};

class TVantel1 : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` as QApplication::arguments(): the program, then at most one media file (the last counts).
    explicit TVantel1(const QStringList& arguments, QWidget* parent = nullptr);
    ~TVantel1() override;

    TMainState State;

    // Left side.
    QTabWidget* TabControl1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    FavoritesTab Favorites;
    EditorTab* Editor = nullptr;
    CutJoinMergeTab CutJoinMerge;
    SlideShowTab SlideShow;
    CaptureTab Capture;

    // Player pane.
    QWidget* PlayerPane = nullptr;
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
    QProgressBar* ProgressBar1 = nullptr;
    QSlider* TrackBar1 = nullptr;  // position, seconds
    int TrackBar1Tag = 0;          // 1 while the timer moves the bar
    QSlider* TrackBar2 = nullptr;  // volume, 0..100 for 0..1
    QCheckBox* LoopChk = nullptr;
    QToolButton* JumpBeginBtn = nullptr;
    QToolButton* JumpEndBtn = nullptr;

    // Status bar and timers.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

    std::unique_ptr<TAVCapture> FCapture;
    // The seven tables, the options record and the grid bindings.
    std::unique_ptr<TDataStores> Stores;

    // Saving in a profile: the four profiles shown in Editor->CMBPROFILE, the
    // shared save dialog, the converter for saves and cuts, and the handler.
    std::unique_ptr<TAVProfileList> AVProfileList1;
    std::unique_ptr<TSaveDialog> SaveDialog1;
    std::unique_ptr<TAVConverter> AVConverter1;
    std::unique_ptr<TSaveProfile> SaveProfile1;
    // The profile whose index is the combo's selected index; null when none.
    TAVProfile* GetCurrProfile() const;

    // The auxiliary windows, created by the application right after this one.
    TSetOptn1* SetOptn1 = nullptr;
    TTetherWin1* TetherWin1 = nullptr;
    THistLog1* HistLog1 = nullptr;
    TPrmptUTube1* PrmptUTube1 = nullptr;
    THelpWin1* HelpWin1 = nullptr;
    TQuikStart1* QuikStart1 = nullptr;

    // Hooks for the parts the window hosts.
    std::function<std::optional<PlayerStatus>()> QueryPlayer;  // status line and position bar
    std::function<void()> PausePlayer;                         // closing pauses playback
    std::function<void()> SaveGeometry;                        // closing writes the geometry record
    // Plays a file (the player sets it before the tables open): the command-line
    // file at start with no favorites, and a double click on Grid1.
    std::function<void(const QString&)> PlayFile;

    // The player MediaPlayer1 and the player pane's handlers.
    std::unique_ptr<PlaybackControls> Playback;

    // Lays out the editor tab for the tab control's current width.
    void LayoutEditor();
    // Fills the title font combo with the ".ttf" files under FONT_PATH.
    void FillFontList();
    // Fills the capture device combos.
    void FillDeviceCombos();
    // The once-a-second status update.
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPlayerPane();
    void CreateSaveParts();
    void CreateFolders();
    void OpenStores();
    void ShowSteps();
    bool shown_ = false;
    QStringList StoreErrors;  // told once the window is shown
};

}  // namespace vantelo
