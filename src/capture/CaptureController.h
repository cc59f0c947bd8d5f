// The "Capture" tab's behaviour: one button starts and stops a recording on
// cnvAV3 in the chosen mode (through the operations layer's TRecordOperation
// and one TOperationRun), or, in "Video Player Bitmap Capture", saves the
// player's current picture. While recording, every 15th picture shows in the
// preview. A recording that has ended well (Stop is how it ends well) is
// named in a message, logged in CapHistory and played.
//
// UI thread only.
#pragma once

#include "core/TFeature.h"

#include "core/TActivity.h"

#include "operations/TOperationRun.h"
#include "operations/TRecordOperation.h"
#include "runtime/TSysDevEnum.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace vantelo {

class CaptureTab;
class TAVCapture;
class TAVConverter;
class TWindowCore;

class CaptureController : public QObject, public TFeature {
    Q_OBJECT
public:
    // The modes in the order of the tab's radio buttons.
    enum Mode { BitmapCapture, ScreenVideo, ScreenAudio, AudioOnly, Webcam, WebcamAudio, CaptureDevice };

    CaptureController(TWindowCore& core, CaptureTab& tab, QObject* parent = nullptr);
    ~CaptureController() override;
    // Stops a recording still running and waits for it: what it wrote is kept
    // and recorded, without a message; nothing is reported after.
    void Stop() override;

    // Fills the video and audio device combos from `source`; a list that
    // cannot be read stays empty.
    void FillDeviceCombos(DeviceSource source = SystemDeviceSource);

    // The "Record" button.
    void RecordClick();
    Mode CurrentMode() const;
    bool Recording() const { return FRecording; }
    TAVConverter& cnvAV3() { return *FConverter; }
    const TOperationRun& Run() const { return *FRun; }

    // Pictures seen by the preview since the program started.
    int FCount = 0;
    // The region "Screen + Audio Capture" records (TMyCapture).
    std::shared_ptr<TAVCapture> FCapture;
    // The X display to record; empty: $DISPLAY.
    QString Display;

private:
    void ModeChanged();
    void StartRecording(Mode mode);
    void StopRecording();
    void TakeStill();
    void Finished(const TRunResult& result);
    void SetIdle();
    TRecordDeviceList Devices() const;

    TWindowCore& core_;
    CaptureTab& tab_;
    std::unique_ptr<TAVConverter> FConverter;  // cnvAV3
    std::unique_ptr<TOperationRun> FRun;
    bool FRecording = false;
    bool FStopAsked = false;
    bool FClosing = false;  // Stop: the window goes, nothing is shown or played
    TJobToken FJob;          // held while recording
    std::vector<TFilCatNode> FVideoDevices, FAudioDevices;
};

}  // namespace vantelo
