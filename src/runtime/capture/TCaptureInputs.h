// The program's own capture inputs, registered once under their names in the
// registry of inputs (runtime/InputRegistry.h):
//
//   "gdi2"     an X11 screen region (XCB; MIT-SHM when the server offers it),
//              asking its TAVCapture for the region on every picture
//   "bmpcap"   a picture the program holds (TCapturePicture) as a video
//   "bmpcap2"  pictures handed over by a callback, as a video
//   "audiocap" a sound source (PulseAudio, else ALSA) on the recording's clock
//   "pipewire" a screen-cast stream of a PipeWire remote (TPipeWireInput.h)
//
// A caller adds its settings to a source and opens the URL with the handle:
//
//   auto& inputs = CaptureInputs();
//   const int64_t h = inputs.Gdi2->Add(settings);      // a handle, not an address
//   converter.InputFiles.Add(InputUrl("gdi2", h));     // "vantelo-input:gdi2/0"
//
// Every input paces itself to its frame rate and stamps each picture with its
// tick on the monotonic clock, counted from the settings' clock (one clock for
// all inputs of one recording, so picture and sound stay together). Stop(h)
// ends the stream cleanly at the next picture, also while an input waits.
#pragma once

#include "runtime/TAVCapture.h"
#include "runtime/capture/TCaptureReader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantelo {

// A BGRA picture (rows of width*4 bytes, top row first) shared with a capture.
struct TCapturePicture {
    std::mutex lock;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // lock
    // Replaces the picture (under the lock).
    void Set(const uint8_t* pixels, int w, int h);
};

// What every capture input shares: its clock, its stop and why it ended.
struct TCaptureCommon {
    int rate_num = 30000, rate_den = 1001;
    std::shared_ptr<TCaptureClock> clock;  // null: counted from the open
    std::atomic<bool> stop{false};
    // Why the stream ended before it was stopped, for the user ("" when it did not).
    std::string EndReason() const;
    void SetEndReason(const std::string& reason);

private:
    mutable std::mutex lock_;
    std::string end_reason_;  // lock_
};

struct TGdi2Settings : TCaptureCommon {
    std::shared_ptr<TAVCapture> region;  // asked on every picture
    std::string display;                 // empty: $DISPLAY
    bool use_shm = true;                 // false: xcb_get_image only
};

struct TBmpCapSettings : TCaptureCommon {
    // The picture: its size at the open is the video's size. "bmpcap" reads it
    // on every picture.
    std::shared_ptr<TCapturePicture> picture;
    // "bmpcap2": called until it returns true with `slot` holding the next
    // picture; the capture sleeps 20 ms between calls.
    std::function<bool(TCapturePicture& slot)> callback;
};

struct TAudioCapSettings : TCaptureCommon {
    std::string format = "pulse";  // "pulse" or "alsa"
    std::string device = "default";
    int sample_rate = 48000;
    int channels = 2;
};

template <typename S>
class TCaptureSource : public IAVInputSource {
public:
    int64_t Add(std::shared_ptr<S> settings) { return table_.Add(std::move(settings)); }
    void Remove(int64_t handle) { table_.Remove(handle); }
    std::shared_ptr<S> Get(int64_t handle) const { return table_.Get(handle); }
    void Stop(int64_t handle)
    {
        if (auto s = table_.Get(handle))
            s->stop = true;
    }

protected:
    std::shared_ptr<S> Settings(int64_t handle, const char* name) const;
    THandleTable<S> table_;
};

class TGdi2Source final : public TCaptureSource<TGdi2Settings> {
public:
    TAVInputIO OpenIO(int64_t index) override;
};

class TBmpCapSource final : public TCaptureSource<TBmpCapSettings> {
public:
    explicit TBmpCapSource(bool withCallback) : callback_(withCallback) {}
    TAVInputIO OpenIO(int64_t index) override;

private:
    const bool callback_;
};

class TAudioCapSource final : public TCaptureSource<TAudioCapSettings> {
public:
    TAVInputIO OpenIO(int64_t index) override;
};

class TPipeWireSource;

struct TCaptureInputSet {
    std::shared_ptr<TGdi2Source> Gdi2;
    std::shared_ptr<TBmpCapSource> BmpCap;
    std::shared_ptr<TBmpCapSource> BmpCap2;
    std::shared_ptr<TAudioCapSource> AudioCap;
    std::shared_ptr<TPipeWireSource> PipeWire;
};

// The sources, registered in the global registry on the first call.
TCaptureInputSet& CaptureInputs();

// The size of the X screen of `display` (empty: $DISPLAY); false when no X
// server answers.
bool ScreenSize(const std::string& display, int& width, int& height);

}  // namespace vantelo
