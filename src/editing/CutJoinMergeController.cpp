#include "CutJoinMergeController.h"

#include "CutJoinMergeTab.h"
#include "core/THistGrid.h"
#include "core/TWindowCore.h"

#include <QLabel>
#include <QPixmap>
#include <QSlider>

namespace vantelo {

CutJoinMergeController::CutJoinMergeController(TWindowCore& core, CutJoinMergeTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab)
{
    if (core_.Playback) {
        connect(core_.Playback, &TPlayback::FileOpened, this, [this] { FileOpened(); });
        connect(core_.Playback, &TPlayback::PositionChanged, this, [this](double s) { PositionChanged(s); });
    }
}

void CutJoinMergeController::FileOpened()
{
    tab_.TrackBar3->setMaximum(std::max(0, static_cast<int>(core_.Playback->Duration())));
    if (tab_.TrackBar3->value() != 0)
        tab_.TrackBar3->setValue(0);
}

void CutJoinMergeController::PositionChanged(double seconds)
{
    tab_.TrackBar3->setValue(static_cast<int>(seconds));
    // Only worth copying when it is seen.
    if (tab_.Image3->isVisible()) {
        const QImage picture = core_.Playback->CurrentPicture();
        if (!picture.isNull())
            tab_.Image3->setPixmap(QPixmap::fromImage(picture).scaled(tab_.Image3->size(), Qt::KeepAspectRatio));
    }
}

}  // namespace vantelo
