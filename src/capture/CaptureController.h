// The "Capture" tab's behaviour. For now: the device lists, filled from the
// capture devices this computer has.
#pragma once

#include <QObject>

namespace vantelo {

class CaptureTab;
class TWindowCore;

class CaptureController : public QObject {
    Q_OBJECT
public:
    CaptureController(TWindowCore& core, CaptureTab& tab, QObject* parent = nullptr);

    // Fills the video and audio device combos; a list that cannot be read stays empty.
    void FillDeviceCombos();

private:
    TWindowCore& core_;
    CaptureTab& tab_;
};

}  // namespace vantelo
