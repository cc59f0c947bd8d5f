// A measurement hook for bench/playback: when the environment names a file in
// VANTELO_PLAY_STATS, the picture counts of the file playing are written
// there, as JSON, once it has played to its end. It only writes: the program
// goes on, and the measurement ends it.
//
// UI thread only; it looks at the player on a timer of its own.
#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace vantelo {

class PlaybackControls;

class PlayStatsHook : public QObject {
    Q_OBJECT
public:
    PlayStatsHook(PlaybackControls& playback, const QString& target, QObject* parent = nullptr);
    // The file to write to, from the environment; empty: no hook.
    static QString TargetFromEnvironment();
    bool Written() const { return written_; }

private:
    void Check();

    PlaybackControls& playback_;
    QString target_;
    QTimer* timer_;
    bool written_ = false;
};

}  // namespace vantelo
