// What the tabs and windows may ask of the player pane. The shell implements
// it over MediaPlayer1; features never see the main window or the player.
//
// Times are media seconds: the position of the file being played, whatever
// speed it plays at. UI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

namespace vantelo {

class TPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Plays `path` from its beginning. A missing file changes nothing; a file
    // that does not open leaves the player closed. True when it plays.
    virtual bool PlayMovie(const QString& path) = 0;
    // PlayMovie for a file that came from another computer: held to local
    // files and plain media formats.
    virtual bool PlayReceivedFile(const QString& path) = 0;
    // The picture now on screen (null before the first one).
    virtual QImage CurrentPicture() const = 0;
    virtual double Position() const = 0;
    virtual double Duration() const = 0;
    // Moves the playing position to `seconds` of media time.
    virtual void Seek(double seconds) = 0;
    // Playing speed (1 normal, 0.5 half, 2 double), from the filters the player has.
    virtual double Speed() const = 0;
    virtual QString VideoFilters() const = 0;
    virtual QString AudioFilters() const = 0;
    // Replaces the filters applied while playing.
    virtual void SetFilters(const QString& video, const QString& audio) = 0;
    // The playing video's picture size and frame rate; empty and 0 without one.
    virtual QSize VideoSize() const { return {}; }
    virtual double FrameRate() const { return 0; }

signals:
    // A file was opened by PlayMovie (or the playlist) and plays.
    void FileOpened(const QString& path);
    // The first picture at or after 1 s of media time of the file just opened
    // is on screen (the first picture for shorter files); once per file. The
    // stores have then recorded it when they asked for it.
    void FirstPictureShown();
    // The position moved (by the player or a seek), in media seconds.
    void PositionChanged(double seconds);
};

}  // namespace vantelo
