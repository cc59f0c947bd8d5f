// The player pane's behaviour: the player MediaPlayer1 shown in the pane's
// view, PlayMovie, "Open" with its playlist and Timer2, the playback buttons,
// the position and volume bars, "Loop", the speed menu, the once-a-second
// status and the keep-display-on request while playing. It is the program's
// TPlayback: the tabs reach the player only through it.
//
// One timeline: the position bar, the status line and every seek use media
// seconds (the file's own time) at every speed; the player's clock runs on
// the time its speed filter stretches, and Speed() converts between them.
//
// User-interface thread only. The player raises its events through the
// dispatcher given at construction (the program's Qt dispatcher).
#pragma once

#include "core/TPlayback.h"
#include "runtime/Dispatcher.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMouseEvent;
class QTimer;

namespace vantelo {

class KeepDisplayOn;
class PlayerPane;
class TAVThumbnailer;
struct TThumbnail;
class TAVPlayer;
class TAVView;
class TWindowCore;

// What the status line shows about the player, once per second.
struct PlayerStatus {
    bool playing = false;
    double position = 0;   // media seconds
    double duration = 0;   // media seconds
    double frameRate = 0;  // video frames per second
};

class PlaybackControls : public TPlayback {
    Q_OBJECT
public:
    PlaybackControls(PlayerPane& pane, TWindowCore& core, IDispatcher* dispatcher = &DefaultDispatcher());
    ~PlaybackControls() override;

    std::unique_ptr<TAVPlayer> MediaPlayer1;


    // TPlayback.
    bool PlayMovie(const QString& path) override;
    // PlayMovie for a file that came from another computer: the player may
    // read only local files and only plain media formats, so a playlist or
    // reference inside it cannot make the program open anything else.
    bool PlayReceivedFile(const QString& path) override;
    static const char* const kReceivedFileFormats;
    QImage CurrentPicture() const override;
    double Position() const override;
    double Duration() const override;
    double Speed() const override;
    QString VideoFilters() const override;
    QString AudioFilters() const override;
    void SetFilters(const QString& video, const QString& audio) override;
    QSize VideoSize() const override;
    double FrameRate() const override;

    // The once-a-second tick: moves the position bar (unless the user holds
    // it) and returns what the status line shows; nothing without a file.
    std::optional<PlayerStatus> Tick();
    // Closing the window pauses playback.
    void PauseForClose();

    // Handlers.
    void OpenClick();
    void OpenPlaylist(const QStringList& files);
    void PlayClick();
    void PauseClick();
    void StepNextClick();
    void JumpBeginClick();
    void JumpEndClick();
    void TrackBar2Change(int value);
    void LoopChange(bool checked);
    void Timer2Timer();
    // The speed menu entries, in menu order.
    enum SpeedEntry { Half, ThreeQuarters, Normal, OneAndHalf, Double, Quadruple };
    void SetSpeed(SpeedEntry speed);
    // Seeks to `seconds` of media time.
    void Seek(double seconds) override;
    // The speed menu's entry before (-1) or after (+1) the current one; the
    // position is kept.
    void SpeedStep(int direction);
    SpeedEntry CurrentSpeed() const { return speed_; }
    void TogglePlay();
    void SetMuted(bool muted);
    // The player's own keys (Space, arrows, M, ".", "[", "]", Home, End,
    // Ctrl+O); true when `key` was one of them.
    bool PlayerKey(int key, Qt::KeyboardModifiers modifiers);

    // True when the file playing has ended: its input is read and everything
    // decoded was shown and heard.
    bool EndReached() const;

    // The open dialog's filter texts as Qt filters, and the one chosen first.
    static QStringList OpenFilters();
    static QString DefaultOpenFilter();
    // The speed that the filter texts give: atempo's factor, else setpts' inverse; 1 otherwise.
    static double SpeedOf(const QString& videoFilters, const QString& audioFilters);

    const KeepDisplayOn& DisplayRequest() const { return *keep_on_; }

    // The picture shown over the position bar while the mouse hovers it
    // (hidden otherwise, none before the first); its own decoder, never the player's.
    QLabel* Preview() const { return preview_; }
    // Where over the bar the mouse shows a time: media seconds at `x` (bar pixels).
    double BarTimeAt(int x) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The window caption for the file playing.
    void CaptionChanged(const QString& text);

private:
    bool OpenAndPlay(const QString& path);
    void Opened(const QString& path);
    void SetTrackBar1Maximum(double seconds);
    void MoveTrackBar1(double seconds);
    void UpdateKeepDisplayOn();
    void Status(const QString& text);
    void PictureShown(double pts);

    PlayerPane& pane_;
    TWindowCore& core_;
    TAVView* view_ = nullptr;
    std::unique_ptr<KeepDisplayOn> keep_on_;
    void ShowTime(double seconds);
    void MarkSpeed(SpeedEntry speed);
    void SendQueuedSeek();
    void Hover(int x);
    void PressOnBar(const QMouseEvent& event);
    void ShowThumbnail(const TThumbnail& picture);
    void PlacePreview();
    int hover_x_ = 0;
    std::unique_ptr<TAVThumbnailer> thumbs_;  // the file playing's, when it has pictures
    QPointer<QLabel> preview_;  // made at the first hover
    double hover_ = NAN;          // media seconds under the mouse on the bar
    double queued_seek_ = NAN;    // media seconds the player has not taken yet
    int seek_tries_ = 0;
    QTimer* seek_retry_ = nullptr;
    SpeedEntry speed_ = Normal;
    bool muted_ = false;
    bool moving_bar_ = false;     // our own change of TrackBar1 must not seek
    bool finished_ = false;       // the playing file's end was reached
    bool loaded_ = false;         // a file is open in the player
    bool first_picture_sent_ = true;  // FirstPictureShown given for the file playing
    double first_pts_ = 0;        // time of the file's first picture shown (NaN before)
};

}  // namespace vantelo
