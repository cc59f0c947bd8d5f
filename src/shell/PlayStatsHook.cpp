/*
 * Polls the player every 100 ms and, once the file has reached its end, writes its picture counts
 * a single time as one line of JSON, then stops polling.
 */
#include "PlayStatsHook.h"

#include "PlaybackControls.h"
#include "player/TAVPlayer.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>

namespace vantelo {

PlayStatsHook::PlayStatsHook(PlaybackControls& playback, const QString& target, QObject* parent)
    : QObject(parent), playback_(playback), target_(target), timer_(new QTimer(this))
{
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &PlayStatsHook::Check);
    timer_->start();
}

QString PlayStatsHook::TargetFromEnvironment() { return qEnvironmentVariable("VANTELO_PLAY_STATS"); }

void PlayStatsHook::Check()
{
    TAVPlayer& player = *playback_.MediaPlayer1;
    // EndReached covers decoding and the queues, so the counts are final; media without a known
    // duration is not reported.
    if (written_ || player.Duration() <= 0 || !playback_.EndReached())
        return;
    // Set before writing, so a failed write is not tried again.
    written_ = true;
    timer_->stop();
    // Written whole or not at all: the reader waits for the file to appear.
    QSaveFile f(target_);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QStringLiteral("{\"pictures_decoded\": %1, \"pictures_shown\": %2, \"pictures_dropped\": %3}\n")
                    .arg(player.PicturesDecoded())
                    .arg(player.PicturesShown())
                    .arg(player.PicturesDroppedEarly() + player.PicturesDroppedLate())
                    .toUtf8());
        // QSaveFile writes to a temporary file; only commit puts it under the target name.
        f.commit();
    }
}

}  // namespace vantelo
