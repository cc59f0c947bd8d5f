// Recording: the screen, a region of it, the screen with sound, sound alone, a
// webcam (with or without sound) or a capture device, into a media file.
//
//   mode            video input                          audio input
//   Screen          x11grab (region, DISPLAY) or "gdi2"   -
//   ScreenAudio     "gdi2" (region object)                "audiocap"
//   (Wayland)       "pipewire" (the portal's stream;      as above
//                   a region is a crop of the monitor)
//   Audio           -                                     "audiocap"
//   Webcam          v4l2 device                           -
//   WebcamAudio     v4l2 device                           "audiocap"
//   Device          v4l2 device (by name) and/or          "audiocap" source (by name)
//
// "gdi2" and "audiocap" are the program's own inputs (runtime/capture): both
// count from one clock taken when the recording starts, so picture and sound
// stay together. A recording ends well when it is stopped or its time is up:
// the file is finalised and renamed into place; a failure after pictures were
// written keeps them (TOperationRun).
#pragma once

#include "TOperationRun.h"
#include "portal/TScreenCastPortal.h"
#include "runtime/TSysDevEnum.h"

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantelo {

class TAVCapture;


enum class TRecordMode { Screen, ScreenAudio, Audio, Webcam, WebcamAudio, Device };

struct TRecordRegion {
    int Width = 0, Height = 0, X = 0, Y = 0;
};

// The capture devices the operation may use, by category; injectable for tests.
using TRecordDeviceList = std::function<std::vector<TFilCatNode>(bool video)>;
std::vector<TFilCatNode> SystemRecordDevices(bool video);

// Why the screen cannot be recorded in this session, else empty: under
// Wayland without the desktop's screen-cast portal.
QString ScreenSessionProblem();

// Which kind of screen capture the session offers, for the user: "X11 ..."
// or "Wayland ... screen-cast portal ...".
QString ScreenCaptureKind();

// The settings.ini key (section "ScreenCast") that keeps the portal's restore
// token for a kind of cast.
QString ScreenCastTokenKey(TCastSource source);

// Parses "WxH+X+Y" (X and Y may be left out); false when malformed.
bool ParseRegion(const QString& text, TRecordRegion& region);

struct TRecordOperation {
    TRecordMode Mode = TRecordMode::Screen;
    QString Output;
    // Screen modes. Grabber "x11grab" or "gdi2"; empty: gdi2 with sound, x11grab without.
    QString Grabber;
    bool HasRegion = false;
    TRecordRegion Region;                 // with HasRegion
    std::shared_ptr<TAVCapture> Capture;  // gdi2 without a region: asked on every picture
    QString Display;                      // empty: $DISPLAY
    // Wayland (WAYLAND_DISPLAY set): every screen mode records the portal's
    // stream, whatever the grabber; the portal's own picker chooses.
    TCastSource CastSource = TCastSource::Monitor;
    bool ShowCursor = false;
    QString RestoreToken;  // of an earlier cast of the same kind; empty: the desktop asks
    // Called with the token that restores this cast next time (the caller keeps it).
    std::function<void(const QString&)> OnRestoreToken;
    // Sound: "", "0", "1" or "default" is the sound server's default source;
    // otherwise a source name (a PulseAudio source, an ALSA device).
    QString AudioSource;
    // Webcam: "", "0" is the first V4L2 device; otherwise a device path or its name.
    QString VideoDevice;
    double Rate = 0;     // pictures per second; 0: 30000/1001
    double Seconds = 0;  // recording length; 0: until stopped
    TRecordDeviceList Devices = SystemRecordDevices;

    // What the status line should say about the request (odd sizes rounded
    // down); filled by Request.
    mutable QString Note;

    // Checks the choices and builds the run. Throws std::invalid_argument with
    // the user's message: no output, a region of size 0 or off the screen, no
    // webcam, an unknown device, the portal's refusal. On Wayland it asks the
    // portal for the stream (the desktop may show its picker).
    TRunRequest Request() const;
};

}  // namespace vantelo
