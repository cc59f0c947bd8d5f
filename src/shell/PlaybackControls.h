// The player pane's controls: the player MediaPlayer1 shown in the window's
// view, PlayMovie, "Open" with its playlist and Timer2, the playback buttons,
// the position and volume bars, "Loop", the speed menu, the status line hook
// of Timer1 and the keep-display-on request while playing.
//
// User-interface thread only. The player raises its events through the
// dispatcher given at construction (the program's Qt dispatcher).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "runtime/Dispatcher.h"

namespace vantelo {

class KeepDisplayOn;
class TAVPlayer;
class TAVView;
class TVantel1;

class PlaybackControls : public QObject {
    Q_OBJECT
public:
    // Hooks itself into `window`'s player pane (which must hold a TAVView as
    // MediaPlayerControl1) and its QueryPlayer, PausePlayer and PlayFile hooks.
    explicit PlaybackControls(TVantel1& window, IDispatcher* dispatcher = &DefaultDispatcher());
    ~PlaybackControls() override;

    std::unique_ptr<TAVPlayer> MediaPlayer1;

    // Raised after a file opened by PlayMovie or the playlist has started.
    std::function<void()> OnPlaybackStarted;

    // Plays a file: closes the current one, clears the speed filters, names the
    // file in the caption and, when it exists and opens, plays it and makes it
    // CURRENT_PATH. Otherwise the status line says why nothing plays.
    void PlayMovie(const QString& path);

    // Handlers.
    void OpenClick();
    void PlayClick();
    void PauseClick();
    void StepNextClick();
    void JumpBeginClick();
    void JumpEndClick();
    void TrackBar1Change(int value);
    void TrackBar2Change(int value);
    void LoopChange(bool checked);
    void Timer2Timer();
    // The speed menu entries, in menu order.
    enum Speed { Half, ThreeQuarters, Normal, OneAndHalf, Double, Quadruple };
    void SetSpeed(Speed speed);

    // The open dialog's filter texts as Qt filters, and the one chosen first.
    static QStringList OpenFilters();
    static QString DefaultOpenFilter();

private:
    void OpenPlaylist(const QStringList& files);
    bool OpenAndPlay(const QString& path);
    bool EndReached() const;
    void SetTrackBar1Maximum(double seconds);
    void UpdateKeepDisplayOn();
    void Status(const QString& text);
    void WriteStatsAtEnd();

    TVantel1& w_;
    TAVView* view_ = nullptr;
    std::unique_ptr<KeepDisplayOn> keep_on_;
    bool finished_ = false;  // the playing file's end was reached
    bool stats_written_ = false;
};

}  // namespace vantelo
