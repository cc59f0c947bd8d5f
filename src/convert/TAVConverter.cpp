#include "TAVConverter.h"

#include "AVMutex.h"
#include "Decode.h"
#include "FilterGraphs.h"
#include "InputFiles.h"
#include "MainLoop.h"
#include "MessageBox.h"
#include "OutputFiles.h"
#include "RunState.h"
#include "runtime/AVError.h"
#include "runtime/TLiveMuxer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

namespace vantelo {

namespace convert {


// Everything a run needs, shared by the component and its worker thread.
class TConverterCore final : public IAVLogger, public std::enable_shared_from_this<TConverterCore> {
public:
    TConverterCore(TAVConverter* owner, IDispatcher* dispatcher);
    ~TConverterCore() override;

    // The handlers of the current run, taken by Convert.
    struct TEvents {
        TAVConverter::TAVLogEvent OnLog;
        TAVConverter::TAVProgressEvent OnProgress;
        TAVConverter::TAVNotifyEvent OnComplete;
        TAVConverter::TAVNotifyEvent OnStopped;
        TAVConverter::TAVErrorEvent OnError;
        TAVConverter::TAVOnVideoBufferEvent OnVideoBuffer;
        TAVConverter::TAVOnAudioBufferEvent OnAudioBuffer;
        TAVConverter::TAVVideoStatsEvent OnVideoStats;
        TAVConverter::TAVNotifyEvent OnRunEnded;
    };

    void Execute(TAVSemaphore* semaphore);
    void Stop();
    void Pause();
    void Resume();
    bool WaitFor(std::chrono::milliseconds timeout);
    // The component is gone: stop, raise nothing more, touch no dispatcher.
    void Orphan();
    // True while this thread runs one of this converter's handlers.
    bool InOwnHandler() const;

    std::string LastErrorMessage() const;
    void SetLastErrorMessage(const std::string& text);
    std::string RunErrorMessage() const;

    // IAVLogger
    void Log(int level, const std::string& text) override;
    int Level() const override { return LogLevelToAV(LogLevel.load()); }

    // Calls a handler, marking this thread as inside it.
    template <typename Fn>
    void CallHandler(Fn&& fn);

    bool AfterStep();
    bool DoVideoBuffer(TAVBitmap& bitmap, double timeStamp);
    void ShowMessage(const std::string& text);

    TAVConverter* FOwner;  // the sender of the events; not to be touched once orphaned
    std::atomic<bool> FOrphaned{false};
    std::atomic<uint64_t> FRunSerial{0};  // counts the runs started
    TEvents FEvents;
    IDispatcher* FDispatcher;
    std::unique_ptr<IRunHost> FHost;
    // Stays allocated after the run, with its containers emptied, until the next Convert replaces
    // it.
    std::unique_ptr<TRun> FRun;  // worker-owned while a run is active

    std::atomic<TAVLogLevel> LogLevel{llInfo};
    std::atomic<int> VideoBufferEventInterval{1};

    // csNone means idle. Convert sets csRunning, Execute swaps it for csWaiting while it polls the
    // semaphore, Pause and Resume switch to and from csPaused, Stop sets csStopped, and ReleaseRun
    // goes back to csNone.
    std::atomic<TAVConvertState> FState{csNone};
    std::mutex FStateLock;  // with FStateCond: pause and semaphore waits
    std::condition_variable FStateCond;
    std::atomic<bool> FStopPending{false};  // Stop while waiting for the semaphore
    TAVSemaphore* FSem = nullptr;           // guarded by FStateLock
    // Says who still owes the semaphore a release: Pause and ReleaseRun both release only when
    // this is true and clear it under the lock, so one acquisition is not given back twice.
    bool FSemHeld = false;                  // guarded by FStateLock
    bool FThreadStored = false;             // guarded by FStateLock: the component holds the worker's thread

    std::atomic<bool> FSynchronous{false};
    std::atomic<int64_t> FProgStartTime{0};
    std::atomic<int64_t> FProgRecordingTime{INT64_MAX};
    bool FStatsPrimed = false;  // worker

    mutable std::mutex FTextLock;
    std::string FLastErrorMessage;  // guarded by FTextLock
    std::string FErrorLine;         // guarded by FTextLock: error text not yet ended by a newline
    std::string FErrorMsg;          // guarded by FTextLock
    // Keeps its value after the run, like FRunStopped, so callers can ask how the run ended; the
    // next Convert resets both.
    std::atomic<bool> FRunFailed{false};
    std::atomic<bool> FRunStopped{false};

    TConvertStats FStats;

    // Two-pass statistics: "<temp>/vantelo-2pass-<pid>-<n>-<stream>.log", unique
    // to this converter; the files named so far (worker, then destructor).
    std::string FPassLogPrefix;
    std::set<std::string> FPassLogs;

private:
    void RemovePassLogs(const std::vector<std::string>& names);
    bool AcquireSemaphore();
    void Raise(const std::function<void()>& fn);
    void DoProgress();
    void DoStopped();
    void DoError();
    void DoComplete();
    void RefreshStatistics(bool final);
    void ReleaseRun(bool complete);
};

namespace {

// The converters whose handler this thread is running (innermost last).
thread_local std::vector<const TConverterCore*> tHandlersRunning;

// Pops in the destructor so the mark also goes away when a handler throws. It touches only the
// thread-local list, not the converter.
struct HandlerMark {
    explicit HandlerMark(const TConverterCore* core) { tHandlersRunning.push_back(core); }
    ~HandlerMark() { tHandlersRunning.pop_back(); }
    HandlerMark(const HandlerMark&) = delete;
    HandlerMark& operator=(const HandlerMark&) = delete;
};

}  // namespace

template <typename Fn>
void TConverterCore::CallHandler(Fn&& fn)
{
    HandlerMark mark(this);
    fn();
}

bool TConverterCore::InOwnHandler() const
{
    // Searches the whole list, not just its last entry: a handler of converter B may run inside a
    // handler of converter A and destroy A.
    return std::find(tHandlersRunning.begin(), tHandlersRunning.end(), this) != tHandlersRunning.end();
}

// The component as the stages see it.
class TConverterHost final : public IRunHost {
public:
    explicit TConverterHost(TConverterCore& core) : C(core) {}
    bool AfterStep() override { return C.AfterStep(); }
    // Tests csStopped alone. A stop during the semaphore wait sits in FStopPending, but Execute
    // turns that into csStopped before any stage runs.
    bool StopRequested() const override { return C.FState.load() == csStopped; }
    bool WantsVideoBuffer() const override { return static_cast<bool>(C.FEvents.OnVideoBuffer) && !C.FOrphaned; }
    int VideoBufferInterval() const override { return C.VideoBufferEventInterval.load(); }
    bool VideoBuffer(TAVBitmap& bitmap, double timeStamp) override { return C.DoVideoBuffer(bitmap, timeStamp); }
    bool WantsAudioBuffer() const override { return static_cast<bool>(C.FEvents.OnAudioBuffer) && !C.FOrphaned; }
    // Called directly on the stage's own thread, as VideoStats is, whereas VideoBuffer goes
    // through Raise and so to the dispatcher unless the run is synchronous.
    void AudioBuffer(const void* data, int size) override
    {
        if (!C.FOrphaned)
            C.CallHandler([&] { C.FEvents.OnAudioBuffer(C.FOwner, data, size); });
    }
    bool WantsVideoStats() const override { return static_cast<bool>(C.FEvents.OnVideoStats) && !C.FOrphaned; }
    void VideoStats(int w, int h, double bitrate, double avg, int frameNumber, double elapse) override
    {
        if (!C.FOrphaned)
            C.CallHandler([&] { C.FEvents.OnVideoStats(C.FOwner, w, h, bitrate, avg, frameNumber, elapse); });
    }
    std::string LastError() const override { return C.LastErrorMessage(); }
    void Message(const std::string& text) override { C.ShowMessage(text); }
    TConvertStats& Stats() override { return C.FStats; }

private:
    TConverterCore& C;
};

TConverterCore::TConverterCore(TAVConverter* owner, IDispatcher* dispatcher)
    : FOwner(owner), FDispatcher(dispatcher), FHost(std::make_unique<TConverterHost>(*this))
{
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        folder = "/tmp";
    // The process id separates processes and the atomic counter separates converters within one,
    // so two converters in process 4711 get "vantelo-2pass-4711-1" and "vantelo-2pass-4711-2" and
    // never share statistics.
    FPassLogPrefix = (folder / Format("vantelo-2pass-%ld-%u", static_cast<long>(getpid()), ++counter)).string();
}

TConverterCore::~TConverterCore()
{
    // Passes a copy of the names because RemovePassLogs erases from FPassLogs while it loops. This
    // catches the logs of failed, stopped or unfinished two-pass jobs, which ReleaseRun leaves in
    // place.
    RemovePassLogs(std::vector<std::string>(FPassLogs.begin(), FPassLogs.end()));
}

void TConverterCore::RemovePassLogs(const std::vector<std::string>& names)
{
    // The encoders' companions: libx264 writes "<name>.temp", "<name>.mbtree"
    // and "<name>.mbtree.temp" beside its statistics.
    for (const std::string& name : names) {
        // The empty suffix is the statistics file itself. Errors go to ec and are ignored, since
        // not every encoder writes the companions.
        for (const char* suffix : {"", ".temp", ".mbtree", ".mbtree.temp"}) {
            std::error_code ec;
            std::filesystem::remove(name + suffix, ec);
        }
        FPassLogs.erase(name);
    }
}

void TConverterCore::Orphan()
{
    // Set before Stop, so that a worker woken by the stop already sees the flag and raises no
    // event for a component that is going away.
    FOrphaned = true;
    Stop();
}

}  // namespace convert

using convert::TConverterCore;

// A null dispatcher selects the default one. LogLevel and VideoBufferEventInterval are initialized
// from the core, so FCore has to be declared before them in the class: members are initialized in
// declaration order.
TAVConverter::TAVConverter(IDispatcher* dispatcher)
    : FCore(std::make_shared<TConverterCore>(this, dispatcher ? dispatcher : &DefaultDispatcher())),
      LogLevel(FCore->LogLevel),
      VideoBufferEventInterval(FCore->VideoBufferEventInterval)
{
    EnsureRegistered();
}

TAVConverter::~TAVConverter()
{
    const bool onWorker = FThread.joinable() && FThread.get_id() == std::this_thread::get_id();
    if (onWorker || FCore->InOwnHandler()) {
        // The worker is below us on this stack or waits for this handler to
        // return: waiting for it would wait on ourselves. It finishes the run
        // without events and frees the core when it ends.
        FCore->Orphan();
        if (FThread.joinable())
            FThread.detach();
        return;
    }
    if (State() != csNone) {
        Stop();
        WaitFor();
    }
    if (FThread.joinable())
        FThread.join();
    FCore->FOrphaned = true;  // a run-ended call still queued finds no one
}

void TAVConverter::Convert(TAVSemaphore* semaphore)
{
    if (State() != csNone)
        throw EAVError("A conversion is already running");
    if (FThread.joinable()) {
        // The previous worker has finished its run; with an inline dispatcher
        // this may be that worker itself, raising OnRunEnded.
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }

    // These lines stay in the options after the run, as callers expect.
    TAVConvertOptions& o = ConvertOptions;
    if (o.AudioOptions.Bitrate)
        o.SetAdvancedOption("ab", std::to_string(o.AudioOptions.Bitrate));
    if (o.VideoOptions.Bitrate)
        o.SetAdvancedOption("b", std::to_string(o.VideoOptions.Bitrate));
    if (o.ThreadCount != 1)
        o.SetAdvancedOption("threads", std::to_string(o.ThreadCount));

    // The run raises the handlers assigned by now; assigning one later affects
    // the next run only and never races with the worker.
    TConverterCore& c = *FCore;
    c.FEvents = TConverterCore::TEvents{OnLog,   OnProgress,    OnComplete,    OnStopped,
                                        OnError, OnVideoBuffer, OnAudioBuffer, OnVideoStats, OnRunEnded};
    c.FRunSerial++;
    c.FRun = std::make_unique<convert::TRun>();
    c.FRun->opts = ConvertOptions;
    c.FRun->inputFiles = InputFiles.Lines();
    c.FRun->outputFiles = OutputFiles.Lines();
    c.FRun->host = c.FHost.get();
    c.FRun->passLogPrefix = c.FPassLogPrefix;
    c.FSynchronous = ConvertOptions.Synchronous;
    c.FProgStartTime = ConvertOptions.StartTime;
    c.FProgRecordingTime = ConvertOptions.RecordingTime == 0 ? INT64_MAX : ConvertOptions.RecordingTime;
    c.FRunFailed = false;
    c.FRunStopped = false;
    c.FStopPending = false;
    {
        std::lock_guard g(c.FTextLock);
        c.FErrorMsg.clear();
    }
    {
        std::lock_guard g(c.FStateLock);
        c.FSem = semaphore;
        c.FSemHeld = false;
    }
    c.FState = csRunning;
    // The worker keeps the core alive for as long as it runs. It starts once
    // FThread is stored: its handlers may destroy us, which detaches FThread.
    {
        std::lock_guard g(c.FStateLock);
        c.FThreadStored = false;
    }
    FThread = std::thread([core = FCore, semaphore] { core->Execute(semaphore); });
    // Notified under the lock: once it is released the worker may already
    // have destroyed this component (and its core) from a handler.
    std::lock_guard g(c.FStateLock);
    c.FThreadStored = true;
    c.FStateCond.notify_all();
}

void TAVConverter::Stop() { FCore->Stop(); }
void TAVConverter::Pause() { FCore->Pause(); }
void TAVConverter::Resume() { FCore->Resume(); }
bool TAVConverter::WaitFor(std::chrono::milliseconds timeout) { return FCore->WaitFor(timeout); }
TAVConvertState TAVConverter::State() const { return FCore->FState.load(); }
bool TAVConverter::RunFailed() const { return FCore->FRunFailed.load(); }
bool TAVConverter::RunStopped() const { return FCore->FRunStopped.load(); }
int TAVConverter::Level() const { return FCore->Level(); }
void TAVConverter::Log(int level, const std::string& text) { FCore->Log(level, text); }
std::string TAVConverter::LastErrorMessage() const { return FCore->LastErrorMessage(); }
void TAVConverter::SetLastErrorMessage(const std::string& text) { FCore->SetLastErrorMessage(text); }
std::string TAVConverter::RunErrorMessage() const { return FCore->RunErrorMessage(); }

namespace convert {

// Only asks for the stop; the worker acts on it later, so follow with WaitFor to know it has
// ended. While idle or already stopped it changes nothing. The notification wakes a worker that is
// paused in AfterStep.
void TConverterCore::Stop()
{
    std::lock_guard g(FStateLock);
    TAVConvertState s = FState.load();
    if (s == csRunning || s == csPaused) {
        FState = csStopped;
    } else if (s == csWaiting) {
        FStopPending = true;
    }
    FStateCond.notify_all();
}

// Works only from csRunning, so a pause during the semaphore wait is ignored. The semaphore is
// given back so that another conversion can use the slot in the meantime.
void TConverterCore::Pause()
{
    std::lock_guard g(FStateLock);
    if (FState.load() != csRunning)
        return;
    FState = csPaused;
    if (FSem && FSemHeld) {
        FSem->release();
        FSemHeld = false;
    }
    FStateCond.notify_all();
}

// Does not take the semaphore itself, so the caller is not blocked: the worker, woken from its
// wait in AfterStep, acquires it again.
void TConverterCore::Resume()
{
    std::lock_guard g(FStateLock);
    if (FState.load() != csPaused)
        return;
    FState = csRunning;
    FStateCond.notify_all();
}

bool TConverterCore::WaitFor(std::chrono::milliseconds timeout)
{
    // ReleaseRun sets csNone only after the files are closed and OnComplete has returned, then
    // wakes the dispatcher so that this condition is tested again.
    return FDispatcher->waitUntil([this] { return FState.load() == csNone; }, timeout);
}

}  // namespace convert

int TAVConverter::Progress() const
{
    const TConverterCore& c = *FCore;
    return ComputeProgress(c.FStats.Duration.load(), c.FStats.ConvertedDuration.load(), c.FProgStartTime.load(),
                           c.FProgRecordingTime.load());
}

// Returns percent. The two durations are in seconds, start and recording in microseconds. The
// result is not clamped to 100.
int TAVConverter::ComputeProgress(double duration, double converted, int64_t start, int64_t recording)
{
    if (recording == 0)  // no limit; never a divisor
        recording = INT64_MAX;
    if (start > 0 || static_cast<double>(recording) < duration * 1e6) {
        // The span to convert is the shorter of the recording limit and what remains after the
        // start. With duration 100 s, start 20 s and no limit it is 80,000,000; at 40 s converted,
        // 40 * 100,000,000 / 80,000,000 gives 50. The factor joins microseconds per second
        // (1,000,000) and percent (100).
        const double den = std::min(static_cast<double>(recording), std::nearbyint(duration * 1e6) - static_cast<double>(start));
        // Reached when the start lies at or beyond the end, or when a start is set while the
        // duration is still 0.
        if (den <= 0)
            return 0;
        return static_cast<int>(std::nearbyint(converted * 100000000.0 / den));
    }
    if (duration <= 0)
        return 0;
    return static_cast<int>(std::nearbyint(converted / duration * 100));
}

double TAVConverter::ConvertedDuration() const { return FCore->FStats.ConvertedDuration.load(); }
double TAVConverter::Duration() const { return FCore->FStats.Duration.load(); }
int64_t TAVConverter::TargetFileSize() const { return FCore->FStats.TargetFileSize.load(); }
int64_t TAVConverter::SourceFileSize() const { return FCore->FStats.SourceFileSize.load(); }
double TAVConverter::Bitrate() const { return FCore->FStats.Bitrate.load(); }
int64_t TAVConverter::VideoSize() const { return FCore->FStats.VideoSize.load(); }
int64_t TAVConverter::StartTime() const { return FCore->FStats.StartTime.load(); }
int64_t TAVConverter::LastTime() const { return FCore->FStats.LastTime.load(); }

// Whole seconds, rounded down, between two microsecond clock readings. ReleaseRun zeroes both, so
// it returns 0 after a run.
int64_t TAVConverter::GetUsedTime() const { return (LastTime() - StartTime()) / 1000000; }

int64_t TAVConverter::GetLeftTime() const
{
    const int progress = Progress();
    // Without progress there is nothing to extrapolate from and the division below would be by
    // zero, so a fixed large value is returned.
    if (progress <= 0)
        return 362439;
    // Assumes a steady pace: 30 s used at 25 percent gives 30 * 75 / 25 = 90 s left.
    return GetUsedTime() * (100 - progress) / progress;
}

namespace convert {

std::string TConverterCore::LastErrorMessage() const
{
    std::lock_guard g(FTextLock);
    return FLastErrorMessage;
}

void TConverterCore::SetLastErrorMessage(const std::string& text)
{
    std::lock_guard g(FTextLock);
    FLastErrorMessage = text;
}

std::string TConverterCore::RunErrorMessage() const
{
    std::lock_guard g(FTextLock);
    return FErrorMsg;
}

void TConverterCore::Log(int level, const std::string& text)
{
    // FFmpeg levels grow less severe as they rise, so this takes errors and anything worse.
    if (level <= AV_LOG_ERROR) {
        // The libraries build one line from several calls; keep the whole line.
        std::lock_guard g(FTextLock);
        FErrorLine += text;
        std::string line = FErrorLine;
        const bool ended = !line.empty() && line.back() == '\n';
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Updated with each fragment, so a reader gets the text so far: "Cannot " stores "Cannot",
        // then "open\n" stores "Cannot open" and ends the line. A blank line keeps the previous
        // message.
        if (!line.empty())
            FLastErrorMessage = line;
        if (ended)
            FErrorLine.clear();
    }
    // Runs after FTextLock is released, so the handler may call LastErrorMessage without deadlock.
    // It is called on the logging thread, not through the dispatcher.
    if (FEvents.OnLog && !FOrphaned.load())
        CallHandler([&] { FEvents.OnLog(FOwner, level, text); });
}

// Callers pass lambdas that refer to their own locals, and DoVideoBuffer and DoError read results
// from them afterwards. So this must not return before the handler has finished.
void TConverterCore::Raise(const std::function<void()>& fn)
{
    if (FOrphaned.load())
        return;
    auto call = [&] {
        // Destroyed by a handler that ran before this call was taken up.
        if (!FOrphaned.load())
            CallHandler(fn);
    };
    if (FSynchronous.load())
        call();
    else
        FDispatcher->runSync(call);
}

void TConverterCore::ShowMessage(const std::string& text)
{
    // Always on the user-interface thread, also in synchronous mode.
    if (!FOrphaned.load())
        FDispatcher->runSync([&] { ShowEngineMessage(text); });
}

// An exception from the handler is shown as a message and the conversion goes on.
void TConverterCore::DoProgress()
{
    if (!FEvents.OnProgress)
        return;
    try {
        Raise([this] { FEvents.OnProgress(FOwner); });
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Unknown error in OnProgress");
    }
}

void TConverterCore::DoStopped()
{
    FRunStopped = true;
    if (FEvents.OnStopped)
        Raise([this] { FEvents.OnStopped(FOwner); });
}

void TConverterCore::DoError()
{
    // Set before the handler runs, so RunFailed already answers true inside OnError.
    FRunFailed = true;
    const std::string message = RunErrorMessage();
    const std::string last = LastErrorMessage();
    bool handled = false;
    if (FEvents.OnError) {
        try {
            Raise([&] { FEvents.OnError(FOwner, message, last, handled); });
        } catch (...) {
            // The handler may have set the flag before it threw; clearing it makes sure the error
            // is still shown.
            handled = false;
        }
    }
    if (!handled && !FOrphaned.load())
        ShowMessage(Format("%s:%s", message.c_str(), last.c_str()));
}

// Does not test whether a handler is assigned, so callers ask WantsVideoBuffer first. For an
// orphaned converter nothing is called and the bitmap counts as unmodified.
bool TConverterCore::DoVideoBuffer(TAVBitmap& bitmap, double timeStamp)
{
    bool modified = false;
    Raise([&] { FEvents.OnVideoBuffer(FOwner, bitmap, timeStamp, modified); });
    return modified;
}

void TConverterCore::DoComplete()
{
    if (!FEvents.OnComplete)
        return;
    try {
        Raise([this] { FEvents.OnComplete(FOwner); });
    } catch (...) {
        // A failing completion handler must not take the worker down.
    }
}

bool TConverterCore::AcquireSemaphore()
{
    // Polls so that Stop and destruction never hang on a semaphore held elsewhere.
    for (;;) {
        // Tested before each attempt, so a stop is noticed after about one 20 ms try, and also
        // when there is no semaphore at all.
        if (FStopPending.load() || FState.load() == csStopped)
            return false;
        if (FSem && FSem->try_acquire_for(std::chrono::milliseconds(20))) {
            std::lock_guard g(FStateLock);
            FSemHeld = true;
            return true;
        }
        if (!FSem)
            return true;
    }
}

// Called between steps of the main loop; false tells it to end. Progress is raised first, so a
// Pause or Stop issued inside OnProgress takes effect in this same call.
bool TConverterCore::AfterStep()
{
    DoProgress();
    {
        std::unique_lock g(FStateLock);
        if (FState.load() == csPaused) {
            FStateCond.wait(g, [this] { return FState.load() != csPaused; });
            if (FState.load() == csRunning && FSem && !FSemHeld) {
                // AcquireSemaphore locks FStateLock itself and would deadlock if it were still
                // held here; Stop also needs the lock to end that wait.
                g.unlock();
                AcquireSemaphore();  // gives up when stopped meanwhile
                g.lock();
            }
        }
    }
    if (FState.load() == csStopped) {
        DoStopped();
        return false;
    }
    RefreshStatistics(false);
    return true;
}

void TConverterCore::RefreshStatistics(bool final)
{
    convert::TRun& run = *FRun;
    const int64_t now = av_gettime_relative();
    if (!final) {
        // The first call of a run only notes the time, so the first real refresh comes at least
        // half a second later.
        if (!FStatsPrimed) {
            FStatsPrimed = true;
            FStats.LastTime = now;
            return;
        }
        // The clock counts microseconds, so this limits refreshes to about two per second. The
        // final call skips the limit to record the end values.
        if (now - FStats.LastTime.load() < 500000)
            return;
    }
    FStats.LastTime = now;
    if (!run.output_files.empty()) {
        AVIOContext* pb = run.output_files[0]->ctx->pb;
        int64_t size = 0;
        if (pb) {
            // avio_size fails on outputs that cannot seek, such as pipes; the number of bytes
            // written so far is used instead.
            size = avio_size(pb);
            if (size <= 0)
                size = avio_tell(pb);
            if (size < 0)
                size = 0;
        }
        FStats.TargetFileSize = size;
        double shortest = 0;
        for (auto& ost : run.output_streams) {
            const double d = ost->cur_dts == AV_NOPTS_VALUE ? 0 : ost->cur_dts / 1e6;
            if (d > 0 && (shortest == 0 || d < shortest))
                shortest = d;
        }
        // Kilobits per second over the shortest stream that has output: 1,000,000 bytes after 8 s
        // give 1,000,000 * 8 / 8 / 1000 = 1000. The lower bound of 0.01 avoids dividing by zero
        // before any packet is written.
        FStats.Bitrate = size * 8.0 / std::max(0.01, shortest) / 1000.0;
    }
    // With reader threads the demuxer belongs to its thread: keep the size read at opening.
    if (!run.input_files.empty() && run.input_files[0]->ctx->pb && !run.input_files[0]->thread) {
        const int64_t size = avio_size(run.input_files[0]->ctx->pb);
        FStats.SourceFileSize = size > 0 ? size : 0;
    }
}

void TConverterCore::ReleaseRun(bool complete)
{
    if (FRun) {
        convert::StopReaderThreads(*FRun);
        {
            AVMutexLock lock(AVMutex());
            FRun->filtergraphs.clear();
            FRun->output_streams.clear();
            FRun->output_files.clear();
            FRun->input_streams.clear();
            FRun->input_files.clear();
            FRun->stream_maps.clear();
        }
        // The encoders are closed now: their statistics files are complete.
        FPassLogs.insert(FRun->passLogs.begin(), FRun->passLogs.end());
        if (FRun->lastPass && !FRunFailed.load() && !FRunStopped.load())
            RemovePassLogs(FRun->passLogs);
        FRun->passLogs.clear();
    }
    FStats.VideoSize = 0;
    FStats.StartTime = 0;
    FStats.LastTime = 0;
    FStats.ConvertedDuration = 0;
    if (complete)
        DoComplete();
    {
        std::lock_guard g(FStateLock);
        if (FSem && FSemHeld)
            FSem->release();
        FSemHeld = false;
        FSem = nullptr;
    }
    FState = csNone;
    if (FOrphaned.load())
        return;
    if (FEvents.OnRunEnded) {
        FDispatcher->post([weak = weak_from_this(), fn = FEvents.OnRunEnded, serial = FRunSerial.load()] {
            auto core = weak.lock();
            if (core && !core->FOrphaned.load() && core->FRunSerial.load() == serial && core->FState.load() == csNone)
                core->CallHandler([&] { fn(core->FOwner); });
        });
    }
    FDispatcher->wake();
}

void TConverterCore::Execute(TAVSemaphore* semaphore)
{
    {
        std::unique_lock g(FStateLock);
        FStateCond.wait(g, [this] { return FThreadStored; });
    }
    ScopedLogSink sink(this);
    convert::TRun& run = *FRun;
    FStatsPrimed = false;

    auto fail = [this](const std::string& message) {
        std::lock_guard g(FTextLock);
        FErrorMsg = message;
    };

    // Setup: any failure raises OnError, releases what was opened and ends
    // without OnComplete.
    try {
        if (run.inputFiles.empty())
            throw EAVError("At least one input file must be specified");
        std::string fmt = run.opts.OutputFormat;
        fmt.erase(0, fmt.find_first_not_of(" \t\r\n"));
        fmt.erase(fmt.find_last_not_of(" \t\r\n") + 1);
        if (!fmt.empty() && fmt != kLiveFormatName && !av_guess_format(fmt.c_str(), nullptr, nullptr))
            throw EAVError(Format("Unknown Output format %s", fmt.c_str()));
        if (semaphore) {
            {
                std::lock_guard g(FStateLock);
                if (FState.load() == csRunning)
                    FState = csWaiting;
            }
            const bool acquired = AcquireSemaphore();
            {
                std::lock_guard g(FStateLock);
                if (FStopPending.load() || FState.load() == csStopped || !acquired)
                    FState = csStopped;
                else if (FState.load() == csWaiting)
                    FState = csRunning;
            }
            if (FState.load() == csStopped) {
                // Stopped before it started: nothing was opened.
                DoStopped();
                ReleaseRun(true);
                return;
            }
        }

        // Opening inputs and outputs may wait on the network or a pipe for
        // as long as Stop lets it: the media lock is not held meanwhile, so
        // other converters go on.
        convert::ParseOptionLines(run, run.opts.InputOptions);
        for (int i = 0; i < static_cast<int>(run.inputFiles.size()); ++i)
            convert::OpenInputFile(run, i);
        {
            AVMutexLock lock(AVMutex());
            convert::ResolveStreamMaps(run);
            for (int i = 0; i < run.opts.FilterOptions.ComplexFilters.Count(); ++i)
                convert::AddComplexGraph(run, run.opts.FilterOptions.ComplexFilters[i]);
            convert::ParseOptionLines(run, run.opts.OutputOptions);
            convert::ApplyTSScales(run);
            convert::BuildComplexGraphs(run);
        }
        if (run.outputFiles.empty())
            throw EAVError("At least one output file must be specified");
        for (int i = 0; i < static_cast<int>(run.outputFiles.size()); ++i)
            convert::OpenOutputFile(run, i);
    } catch (const std::exception& e) {
        if (FState.load() == csStopped) {
            // Stop ended a wait of the set-up: the run was stopped, not failed.
            DoStopped();
            ReleaseRun(true);
            return;
        }
        fail(e.what());
        DoError();
        ReleaseRun(false);
        return;
    }

    // Main loop: failures are reported, and the run still completes.
    try {
        const std::string failure = convert::RunMainLoop(run, this);
        RefreshStatistics(true);
        if (!failure.empty()) {
            fail(failure);
            DoError();
        }
    } catch (const std::exception& e) {
        fail(e.what());
        DoError();
    }
    ReleaseRun(true);
}

}  // namespace convert

// Adds the last log line only when it brings something new: "Open failed" and "No such file" give
// two lines, while "Open failed: No such file" already contains the log text and is returned as it
// is.
std::string ErrorWithLastLog(const std::string& message, const std::string& lastLog)
{
    if (lastLog.empty() || message.find(lastLog) != std::string::npos)
        return message;
    return message + "\n" + lastLog;
}

}  // namespace vantelo
