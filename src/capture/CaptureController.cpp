/*
 * Loads the capture tab's video and audio device combos, one pass per combo through the same name
 * list.
 */
#include "CaptureController.h"

#include "CaptureTab.h"
#include "runtime/TSysDevEnum.h"

#include <QComboBox>
#include <string>
#include <vector>

namespace vantelo {

CaptureController::CaptureController(TWindowCore& core, CaptureTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab)
{
}

void CaptureController::FillDeviceCombos()
{
    std::vector<std::string> names;
    for (auto [combo, video] : {std::pair{tab_.CMBDV, true}, std::pair{tab_.CMBDA, false}}) {
        combo->clear();
        try {
            FillDeviceList(names, video);
        } catch (...) {
            // If the audio call throws early, the list may still hold the video names of the first
            // pass; clearing keeps them out.
            names.clear();
        }
        for (const auto& name : names)
            combo->addItem(QString::fromStdString(name));
        if (combo->count() > 0)
            combo->setCurrentIndex(0);
    }
}

}  // namespace vantelo
