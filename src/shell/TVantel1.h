// The main window: five tabs on the left, the player pane on the right and the
// status bar (messages, the player's read-out, the clock). It keeps the layout
// and the wiring: it owns the window core (state, tables, profiles, services),
// the player, the save converter, the features' controllers in one list, and
// the auxiliary windows. Lifetime: the features are stopped in reverse order,
// then destroyed, then the player, then the auxiliary windows; the core goes
// last.
#pragma once

#include "core/TFeature.h"
#include "core/TWindowCore.h"

#include <QMainWindow>
#include <QRect>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;
class QLabel;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;

namespace vantelo {

class CaptureController;
class CaptureTab;
class CutJoinMergeController;
class CutJoinMergeTab;
class EditorTab;
class EditorController;
class FavoritesController;
class FavoritesTab;
class PlaybackControls;
class PlayStatsHook;
class PlayerPane;
class SaveController;
class SharingController;
class SlideShowController;
class SlideShowTab;
class TAVConverter;
class TAuxWindowSet;
class TSetOptn1;
class TTetherWin1;
class THistLog1;
class TPrmptUTube1;
class THelpWin1;
class TQuikStart1;

class TVantel1 : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` as QApplication::arguments(): the program, then at most one media file (the last counts).
    explicit TVantel1(const QStringList& arguments, QWidget* parent = nullptr);
    ~TVantel1() override;

    // Declared first: it outlives everything below.
    TWindowCore Core;
    TMainState& State = Core.State;

    // Left side.
    QTabWidget* TabControl1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    FavoritesTab* Favorites = nullptr;
    EditorTab* Editor = nullptr;
    CutJoinMergeTab* CutJoinMerge = nullptr;
    SlideShowTab* SlideShow = nullptr;
    CaptureTab* Capture = nullptr;

    // Player pane.
    PlayerPane* Pane = nullptr;

    // Status bar and timers.
    QLabel* Label1 = nullptr;       // the status line's message
    QLabel* PositionLabel = nullptr; // the player's position and duration
    QLabel* Label2 = nullptr;       // the clock
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

    // The player MediaPlayer1 and the player pane's handlers (the core's TPlayback).
    std::unique_ptr<PlaybackControls> Playback;
    // The converter for saves and cuts (the other converters are their features' own).
    std::unique_ptr<TAVConverter> AVConverter1;
    // The features' controllers, in the order they were made; owned by features_.
    EditorController* EditorCtl = nullptr;
    SaveController* Save = nullptr;
    CutJoinMergeController* CutJoinMergeCtl = nullptr;
    FavoritesController* FavoritesCtl = nullptr;
    SlideShowController* SlideShowCtl = nullptr;
    CaptureController* CaptureCtl = nullptr;
    // LAN sharing (made with the received-photos window; the core's ISharing).
    SharingController* SharingCtl = nullptr;

    // The auxiliary windows. CreateAuxWindows makes the received-photos and
    // getting-started windows; the other four are made hidden the first time
    // they are asked for (here, or by a button or another feature).
    TTetherWin1* TetherWin1 = nullptr;
    TQuikStart1* QuikStart1 = nullptr;
    void CreateAuxWindows();
    TSetOptn1* SetOptn1();
    THistLog1* HistLog1();
    TPrmptUTube1* PrmptUTube1();
    THelpWin1* HelpWin1();

    // Lays out the editor tab for the tab control's current width.
    void LayoutEditor();
    // Fills the title font combo with the font files fontconfig lists.
    void FillFontList();
    // The once-a-second status update.
    void Timer1Timer();
    // The window's rectangle for the stored geometry: a width below 600 shows
    // 650 wide, and a rectangle that lies off every screen moves onto the
    // primary one (`screens`: the available areas, the primary first).
    static QRect PlaceWindow(const TOptionFields& options, const QList<QRect>& screens);

    // Full screen: the picture alone, the player's bars shown a while when
    // the mouse moves over it; leaving gives back the layout it had.
    void SetFullScreen(bool on);
    void ToggleFullScreen() { SetFullScreen(!fullScreen_); }
    bool FullScreen() const { return fullScreen_; }
    // True when `focus` is a control that uses the player's keys itself
    // (text, numbers, lists): they stay there.
    static bool KeysStayInControl(const QWidget* focus);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateFolders();
    void OpenStores();
    void ShowSteps();
    void StopWorkers();
    // Asks whether to stop the running jobs; true when the window may close.
    bool AskToStopJobs();
    template <class C, class... Args>
    C* AddFeature(Args&&... args);
    bool KeyPressed(const QKeyEvent& event);
    void ShowBarsAWhile();
    bool fullScreen_ = false;
    struct {
        QList<int> sizes;
        bool maximized = false;
        bool tabs = true, status = true;
    } windowed_;              // the layout full screen gives back
    bool restoreSizes_ = false;
    QTimer* hideBars_ = nullptr;
    bool shown_ = false;
    QStringList StoreErrors;  // told once the window is shown
    std::unique_ptr<TAuxWindowSet> auxWindows_;
    std::vector<std::unique_ptr<TFeature>> features_;  // made in dependency order
    std::unique_ptr<PlayStatsHook> statsHook_;         // only for measurements
};

}  // namespace vantelo
