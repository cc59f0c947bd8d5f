// TAVConverter: converts input media files into output files on a worker
// thread, the way the ffmpeg tool does. The caller fills InputFiles,
// OutputFiles and ConvertOptions, assigns handlers and calls Convert, which
// returns at once.
//
//   UI thread ── Convert/Stop/Pause/Resume, reads State/Progress/statistics
//        ▲                         │
//        │ runSync (events)        ▼
//   dispatcher ◀──────── worker thread: setup (InputFiles, OutputFiles,
//                        FilterGraphs; AVMutex only away from I/O) → MainLoop (Decode,
//                        FilterGraphs, Encode, Mux) → release → OnComplete
//                        └ one reader thread per input with two or more inputs
//
// Events marked "UI" run through the dispatcher's runSync (the worker waits for
// the handler), or directly on the worker when ConvertOptions.Synchronous.
// Convert takes the handlers assigned at that moment for the whole run.
#pragma once

#include "TAVConvertOptions.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"
#include "runtime/TAVBitmap.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

namespace vantelo {

namespace convert {
class TConverterCore;
}  // namespace convert

enum TAVConvertState { csNone, csRunning, csStopped, csPaused, csWaiting };

// Limits how many converters run at once (the caller's semaphore).
using TAVSemaphore = std::counting_semaphore<1024>;

// An OnError message with the library's last error line after it, unless the
// message already holds that line.
std::string ErrorWithLastLog(const std::string& message, const std::string& lastLog);

class TAVConverter final : public IAVLogger {
    // The run's state lives here, shared with the worker, so that a converter
    // destroyed from its own handler leaves the worker something to finish with.
    std::shared_ptr<convert::TConverterCore> FCore;

public:
    using TAVNotifyEvent = std::function<void(TAVConverter* sender)>;
    using TAVProgressEvent = std::function<void(TAVConverter* sender)>;
    using TAVLogEvent = std::function<void(TAVConverter* sender, int level, const std::string& log)>;
    // Distinct from the runtime's one-text error event.
    using TAVErrorEvent = std::function<void(TAVConverter* sender, const std::string& errorMsg,
                                             const std::string& lastestErrorLog, bool& Handled)>;
    using TAVOnVideoBufferEvent =
        std::function<void(TAVConverter* sender, TAVBitmap& Bitmap, double timeStamp, bool& BufferModified)>;
    using TAVOnAudioBufferEvent = std::function<void(TAVConverter* sender, const void* AudioBuf, int DataSize)>;
    using TAVVideoStatsEvent = std::function<void(TAVConverter* sender, int VideoWidth, int VideoHeight, double Bitrate,
                                                  double AvgBitrate, int FrameNumber, double elapse)>;

    explicit TAVConverter(IDispatcher* dispatcher = &DefaultDispatcher());
    // Stops a running conversion and waits for its worker (running the
    // dispatcher's pending calls meanwhile), then frees everything. Called from
    // one of its own handlers, it stops the run without waiting: the worker
    // raises no further event and frees the run's state as its last step.
    ~TAVConverter() override;
    TAVConverter(const TAVConverter&) = delete;
    TAVConverter& operator=(const TAVConverter&) = delete;

    // Configuration: owned by the caller's thread; a run works on a copy.
    TAVConvertOptions ConvertOptions;
    TStringList InputFiles;
    TStringList OutputFiles;
    std::atomic<TAVLogLevel>& LogLevel;             // llInfo at start
    std::atomic<int>& VideoBufferEventInterval;     // 1 at start

    TAVLogEvent OnLog;                   // worker (the thread that logged)
    TAVProgressEvent OnProgress;         // UI, after every main-loop step
    TAVNotifyEvent OnComplete;           // UI, at the end of a run that reached the main loop
    TAVNotifyEvent OnStopped;            // UI, when the loop honours Stop
    TAVErrorEvent OnError;               // UI, a run failed
    TAVOnVideoBufferEvent OnVideoBuffer; // UI, filtered video frames as BGRA
    TAVOnAudioBufferEvent OnAudioBuffer; // worker, filtered audio frames, interleaved samples
    TAVVideoStatsEvent OnVideoStats;     // worker, after each written video packet
    // Posted to the dispatcher once the worker has let go of the run (State
    // is csNone), after every other event of the run: a handler may start the
    // next run. Not raised once the converter is gone or a new run started.
    TAVNotifyEvent OnRunEnded;

    // Starts a conversion; returns at once. Throws EAVError("A conversion is
    // already running") unless State is csNone. `semaphore` may be null.
    void Convert(TAVSemaphore* semaphore = nullptr);
    void Stop();
    void Pause();
    void Resume();
    // Blocks the calling thread (running the dispatcher's queue when it is the
    // owner) until State is csNone or the timeout passes; true when idle.
    bool WaitFor(std::chrono::milliseconds timeout = std::chrono::hours(24));

    TAVConvertState State() const;
    // Percent done, rounded half to even; may pass 100.
    int Progress() const;
    // The rule behind Progress: seconds for the durations, microseconds for
    // the options' start and recording times (0 = no limit).
    static int ComputeProgress(double duration, double converted, int64_t startTime, int64_t recordingTime);
    double ConvertedDuration() const;
    double Duration() const;
    int64_t TargetFileSize() const;
    int64_t SourceFileSize() const;
    double Bitrate() const;
    int64_t VideoSize() const;
    int64_t StartTime() const;
    int64_t LastTime() const;
    int64_t GetUsedTime() const;
    int64_t GetLeftTime() const;
    std::string LastErrorMessage() const;
    void SetLastErrorMessage(const std::string& text);

    // Outcome of the last run, valid from OnStopped/OnComplete/OnError on.
    bool RunFailed() const;
    bool RunStopped() const;
    std::string RunErrorMessage() const;

    // IAVLogger
    void Log(int level, const std::string& text) override;
    int Level() const override;

private:
    std::thread FThread;  // owned by the thread that calls Convert / the destructor
};

}  // namespace vantelo
