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

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

namespace vantelo {

struct TAVConverter::Stats : convert::TConvertStats {};

namespace convert {

// The component as the stages see it.
class TConverterHost final : public IRunHost {
public:
    explicit TConverterHost(TAVConverter& owner) : C(owner) {}
    bool AfterStep() override { return C.AfterStep(); }
    bool WantsVideoBuffer() const override { return static_cast<bool>(C.FEvents.OnVideoBuffer); }
    int VideoBufferInterval() const override { return C.VideoBufferEventInterval.load(); }
    bool VideoBuffer(TAVBitmap& bitmap, double timeStamp) override { return C.DoVideoBuffer(bitmap, timeStamp); }
    bool WantsAudioBuffer() const override { return static_cast<bool>(C.FEvents.OnAudioBuffer); }
    void AudioBuffer(const void* data, int size) override { C.FEvents.OnAudioBuffer(&C, data, size); }
    bool WantsVideoStats() const override { return static_cast<bool>(C.FEvents.OnVideoStats); }
    void VideoStats(int w, int h, double bitrate, double avg, int frameNumber, double elapse) override
    {
        C.FEvents.OnVideoStats(&C, w, h, bitrate, avg, frameNumber, elapse);
    }
    std::string LastError() const override { return C.LastErrorMessage(); }
    void Message(const std::string& text) override { C.ShowMessage(text); }
    TConvertStats& Stats() override { return *C.FStats; }

private:
    TAVConverter& C;
};

}  // namespace convert

TAVConverter::TAVConverter(IDispatcher* dispatcher)
    : FDispatcher(dispatcher ? dispatcher : &DefaultDispatcher()),
      FHost(std::make_unique<convert::TConverterHost>(*this)),
      FStats(std::make_unique<Stats>())
{
    EnsureRegistered();
}

TAVConverter::~TAVConverter()
{
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();  // destroyed from its own handler: nothing left to wait for
        return;
    }
    if (State() != csNone) {
        Stop();
        WaitFor();
    }
    if (FThread.joinable())
        FThread.join();
}

void TAVConverter::Convert(TAVSemaphore* semaphore)
{
    if (State() != csNone)
        throw EAVError("A conversion is already running");
    if (FThread.joinable())
        FThread.join();  // the previous worker has finished its run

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
    FEvents = TEvents{OnLog, OnProgress, OnComplete, OnStopped, OnError, OnVideoBuffer, OnAudioBuffer, OnVideoStats};
    FRun = std::make_unique<convert::TRun>();
    FRun->opts = ConvertOptions;
    FRun->inputFiles = InputFiles.Lines();
    FRun->outputFiles = OutputFiles.Lines();
    FRun->host = FHost.get();
    FSynchronous = ConvertOptions.Synchronous;
    FProgStartTime = ConvertOptions.StartTime;
    FProgRecordingTime = ConvertOptions.RecordingTime == 0 ? INT64_MAX : ConvertOptions.RecordingTime;
    FRunFailed = false;
    FRunStopped = false;
    FStopPending = false;
    {
        std::lock_guard g(FTextLock);
        FErrorMsg.clear();
    }
    {
        std::lock_guard g(FStateLock);
        FSem = semaphore;
        FSemHeld = false;
    }
    FState = csRunning;
    FThread = std::thread([this, semaphore] { Execute(semaphore); });
}

void TAVConverter::Stop()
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

void TAVConverter::Pause()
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

void TAVConverter::Resume()
{
    std::lock_guard g(FStateLock);
    if (FState.load() != csPaused)
        return;
    FState = csRunning;
    FStateCond.notify_all();
}

bool TAVConverter::WaitFor(std::chrono::milliseconds timeout)
{
    return FDispatcher->waitUntil([this] { return State() == csNone; }, timeout);
}

int TAVConverter::Progress() const
{
    return ComputeProgress(FStats->Duration.load(), FStats->ConvertedDuration.load(), FProgStartTime.load(),
                           FProgRecordingTime.load());
}

int TAVConverter::ComputeProgress(double duration, double converted, int64_t start, int64_t recording)
{
    if (recording == 0)  // no limit; never a divisor
        recording = INT64_MAX;
    if (start > 0 || static_cast<double>(recording) < duration * 1e6) {
        const double den = std::min(static_cast<double>(recording), std::nearbyint(duration * 1e6) - static_cast<double>(start));
        if (den <= 0)
            return 0;
        return static_cast<int>(std::nearbyint(converted * 100000000.0 / den));
    }
    if (duration <= 0)
        return 0;
    return static_cast<int>(std::nearbyint(converted / duration * 100));
}

double TAVConverter::ConvertedDuration() const { return FStats->ConvertedDuration.load(); }
double TAVConverter::Duration() const { return FStats->Duration.load(); }
int64_t TAVConverter::TargetFileSize() const { return FStats->TargetFileSize.load(); }
int64_t TAVConverter::SourceFileSize() const { return FStats->SourceFileSize.load(); }
double TAVConverter::Bitrate() const { return FStats->Bitrate.load(); }
int64_t TAVConverter::VideoSize() const { return FStats->VideoSize.load(); }
int64_t TAVConverter::StartTime() const { return FStats->StartTime.load(); }
int64_t TAVConverter::LastTime() const { return FStats->LastTime.load(); }

int64_t TAVConverter::GetUsedTime() const { return (LastTime() - StartTime()) / 1000000; }

int64_t TAVConverter::GetLeftTime() const
{
    const int progress = Progress();
    if (progress <= 0)
        return 362439;
    return GetUsedTime() * (100 - progress) / progress;
}

std::string TAVConverter::LastErrorMessage() const
{
    std::lock_guard g(FTextLock);
    return FLastErrorMessage;
}

void TAVConverter::SetLastErrorMessage(const std::string& text)
{
    std::lock_guard g(FTextLock);
    FLastErrorMessage = text;
}

std::string TAVConverter::RunErrorMessage() const
{
    std::lock_guard g(FTextLock);
    return FErrorMsg;
}

void TAVConverter::Log(int level, const std::string& text)
{
    if (level <= AV_LOG_ERROR) {
        // The libraries build one line from several calls; keep the whole line.
        std::lock_guard g(FTextLock);
        FErrorLine += text;
        std::string line = FErrorLine;
        const bool ended = !line.empty() && line.back() == '\n';
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            FLastErrorMessage = line;
        if (ended)
            FErrorLine.clear();
    }
    if (FEvents.OnLog)
        FEvents.OnLog(this, level, text);
}

void TAVConverter::Raise(const std::function<void()>& fn)
{
    if (FSynchronous.load())
        fn();
    else
        FDispatcher->runSync(fn);
}

void TAVConverter::ShowMessage(const std::string& text)
{
    // Always on the user-interface thread, also in synchronous mode.
    FDispatcher->runSync([&] { ShowEngineMessage(text); });
}

void TAVConverter::DoProgress()
{
    if (!FEvents.OnProgress)
        return;
    try {
        Raise([this] { FEvents.OnProgress(this); });
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Unknown error in OnProgress");
    }
}

void TAVConverter::DoStopped()
{
    FRunStopped = true;
    if (FEvents.OnStopped)
        Raise([this] { FEvents.OnStopped(this); });
}

void TAVConverter::DoError()
{
    FRunFailed = true;
    const std::string message = RunErrorMessage();
    const std::string last = LastErrorMessage();
    bool handled = false;
    if (FEvents.OnError) {
        try {
            Raise([&] { FEvents.OnError(this, message, last, handled); });
        } catch (...) {
            handled = false;
        }
    }
    if (!handled)
        ShowMessage(Format("%s:%s", message.c_str(), last.c_str()));
}

bool TAVConverter::DoVideoBuffer(TAVBitmap& bitmap, double timeStamp)
{
    bool modified = false;
    Raise([&] { FEvents.OnVideoBuffer(this, bitmap, timeStamp, modified); });
    return modified;
}

void TAVConverter::DoComplete()
{
    if (!FEvents.OnComplete)
        return;
    try {
        Raise([this] { FEvents.OnComplete(this); });
    } catch (...) {
        // A failing completion handler must not take the worker down.
    }
}

bool TAVConverter::AcquireSemaphore()
{
    // Polls so that Stop and destruction never hang on a semaphore held elsewhere.
    for (;;) {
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

bool TAVConverter::AfterStep()
{
    DoProgress();
    {
        std::unique_lock g(FStateLock);
        if (FState.load() == csPaused) {
            FStateCond.wait(g, [this] { return FState.load() != csPaused; });
            if (FState.load() == csRunning && FSem && !FSemHeld) {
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

void TAVConverter::RefreshStatistics(bool final)
{
    convert::TRun& run = *FRun;
    const int64_t now = av_gettime_relative();
    if (!final) {
        if (!FStatsPrimed) {
            FStatsPrimed = true;
            FStats->LastTime = now;
            return;
        }
        if (now - FStats->LastTime.load() < 500000)
            return;
    }
    FStats->LastTime = now;
    if (!run.output_files.empty()) {
        AVIOContext* pb = run.output_files[0]->ctx->pb;
        int64_t size = 0;
        if (pb) {
            size = avio_size(pb);
            if (size <= 0)
                size = avio_tell(pb);
            if (size < 0)
                size = 0;
        }
        FStats->TargetFileSize = size;
        double shortest = 0;
        for (auto& ost : run.output_streams) {
            const double d = ost->cur_dts == AV_NOPTS_VALUE ? 0 : ost->cur_dts / 1e6;
            if (d > 0 && (shortest == 0 || d < shortest))
                shortest = d;
        }
        FStats->Bitrate = size * 8.0 / std::max(0.01, shortest) / 1000.0;
    }
    // With reader threads the demuxer belongs to its thread: keep the size read at opening.
    if (!run.input_files.empty() && run.input_files[0]->ctx->pb && !run.input_files[0]->thread) {
        const int64_t size = avio_size(run.input_files[0]->ctx->pb);
        FStats->SourceFileSize = size > 0 ? size : 0;
    }
}

void TAVConverter::ReleaseRun(bool complete)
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
    }
    FStats->VideoSize = 0;
    FStats->StartTime = 0;
    FStats->LastTime = 0;
    FStats->ConvertedDuration = 0;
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
    FDispatcher->wake();
}

void TAVConverter::Execute(TAVSemaphore* semaphore)
{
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
        if (!fmt.empty() && !av_guess_format(fmt.c_str(), nullptr, nullptr))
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

        AVMutexLock lock(AVMutex());
        convert::ParseOptionLines(run, run.opts.InputOptions);
        for (int i = 0; i < static_cast<int>(run.inputFiles.size()); ++i)
            convert::OpenInputFile(run, i);
        convert::ResolveStreamMaps(run);
        for (int i = 0; i < run.opts.FilterOptions.ComplexFilters.Count(); ++i)
            convert::AddComplexGraph(run, run.opts.FilterOptions.ComplexFilters[i]);
        convert::ParseOptionLines(run, run.opts.OutputOptions);
        convert::ApplyTSScales(run);
        convert::BuildComplexGraphs(run);
        if (run.outputFiles.empty())
            throw EAVError("At least one output file must be specified");
        for (int i = 0; i < static_cast<int>(run.outputFiles.size()); ++i)
            convert::OpenOutputFile(run, i);
    } catch (const std::exception& e) {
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

}  // namespace vantelo
