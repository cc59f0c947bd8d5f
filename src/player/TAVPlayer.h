// The player component: plays one file or stream at a time.
//
//   open (caller's thread or "vtl-open")
//        |
//   read thread ("vtl-read", TAVReadThread)
//        |-- video TAVPacketQueue --> "vtl-vdec" --> picture TFrameQueue  --> presentation
//        |-- audio TAVPacketQueue --> "vtl-adec" --> sample TFrameQueue   --> (refresh thread,
//        `-- subtitle TAVPacketQueue -> "vtl-sdec" -> subtitle TFrameQueue --> audio output)
//
// Threads meet only at the queues. Flags shared between threads are atomics;
// strings and lists shared with the user-interface thread are under props_lock_
// or streams_lock_. Events documented for the user-interface thread are raised
// through the injected dispatcher; every wait of the caller for a worker goes
// through dispatcher->waitUntil so a worker blocked in runSync never dead-locks.
// Every thread that calls the libraries for this player registers the player
// as its log sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include "player/IAVAudioOutput.h"
#include "player/IAVView.h"
#include "player/TAVPacketQueue.h"
#include "player/TAVStreamProperties.h"
#include "player/TClock.h"
#include "player/TDecoder.h"
#include "player/TFrameQueue.h"
#include "player/TSeekRequest.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"
#include "runtime/FFmpegPtr.h"

namespace vantelo {

enum TAVClock { clAudio, clVideo, clExternal };
// smExact: decode from the key frame at or before the target and show the
// first picture at or after it; the sound starts at the target too.
enum TAVSeekMode { smKeyFrame, smAnyFrame, smExact };
enum TAVSeekPositionMode { spDefault, spForwardRequest, spBackwardRequest };

// Makes `sws` read `src` in its own colour matrix and range and write
// full-range RGB (the presentation copy and the window's view alike).
void SetRgbColorspace(SwsContext* sws, const AVFrame* src);

class TAVReadThread;
class TAVRefreshThread;

class TAVPlayer : public IAVLogger {
public:
    explicit TAVPlayer(IDispatcher* dispatcher = &DefaultDispatcher());
    ~TAVPlayer() override;
    TAVPlayer(const TAVPlayer&) = delete;
    TAVPlayer& operator=(const TAVPlayer&) = delete;

    // --- Events. Assign before opening. ---
    std::function<void(TAVPlayer*)> OnStart;                    // UI thread, after a successful open
    std::function<void(TAVPlayer*, const std::string&)> OnConnectionError;  // UI thread, threaded open failed
    std::function<void(TAVPlayer*)> OnPlaybackFinished;         // UI thread, state timer
    std::function<void(TAVPlayer*, int, const std::string&)> OnLog;  // producing thread
    std::function<void(TAVPlayer*, const uint8_t*, int)> OnAudioBuffer;  // sound device thread
    // For each picture painted, before the views draw it: the picture, its
    // time stamp and the system time (seconds) at which it was due on screen.
    std::function<void(TAVPlayer*, const AVFrame*, double pts, double shown_at)> OnVideoDisplay;  // UI thread
    // The same moment without the picture: a handler that only counts or
    // times the pictures leaves them in the form the views take (with
    // OnVideoDisplay assigned, RGBMode makes a BGRA copy of every picture).
    std::function<void(TAVPlayer*, double pts, double shown_at)> OnPictureShown;  // UI thread
    // For each rectangle of the text subtitle due with the picture on screen,
    // at every display pass: its plain text and its ASS line (UTF-8).
    std::function<void(TAVPlayer*, const std::string& text, const std::string& ass)> OnSubtitle;  // refresh thread
    // A failure on one of the player's threads that no other event reports:
    // a handler that threw (OnPlaybackFinished, OnLog, OnAudioBuffer, ...), a
    // decoder or the reader that stopped on an error. The text names the
    // thread, then the failure ("refresh thread: ..."); the failure alone is
    // also logged at error level (OnLog, LastErrorMessage). Queued for the dispatcher's thread, so the failing
    // thread never waits; dropped when the player is gone by then. A handler
    // that throws is logged only.
    std::function<void(TAVPlayer*, const std::string& error)> OnError;  // UI thread (posted)

    // --- Design-time properties (user-interface thread). ---
    std::string InputFormat() const;
    void SetInputFormat(const std::string& v);
    int ThreadCount() const { return FThreadCount.load(); }
    void SetThreadCount(int v) { FThreadCount = v; }
    std::string VideoFilters() const;
    void SetVideoFilters(const std::string& v);
    std::string AudioFilters() const;
    void SetAudioFilters(const std::string& v);
    bool FrameDrop() const { return FFrameDrop.load(); }
    void SetFrameDrop(bool v) { FFrameDrop = v; }
    double Volume() const { return FVolume.load(); }
    void SetVolume(double v);
    TAVLogLevel LogLevel() const { return FLogLevel.load(); }
    void SetLogLevel(TAVLogLevel v) { FLogLevel = v; }
    std::vector<std::string> Options() const;
    void SetOptions(const std::vector<std::string>& lines);
    TAVClock ClockType() const { return FClockType.load(); }
    void SetClockType(TAVClock v) { FClockType = v; }
    bool DisableVideo() const { return FDisableVideo.load(); }
    void SetDisableVideo(bool v) { FDisableVideo = v; }
    bool DisableAudio() const { return FDisableAudio.load(); }
    void SetDisableAudio(bool v) { FDisableAudio = v; }
    bool DisableSubtitle() const { return FDisableSubtitle.load(); }
    void SetDisableSubtitle(bool v) { FDisableSubtitle = v; }
    bool RGBMode() const { return FRGBMode.load(); }
    void SetRGBMode(bool v) { FRGBMode = v; }
    bool HardwareAccelerated() const { return FHardwareAccelerated.load(); }
    void SetHardwareAccelerated(bool v) { FHardwareAccelerated = v; }
    bool Loop() const { return FLoop.load(); }
    void SetLoop(bool v) { FLoop = v; }
    int Timeout() const { return FTimeout.load(); }
    void SetTimeout(int seconds) { FTimeout = seconds; }
    bool ForceYv12() const { return FForceYv12.load(); }
    void SetForceYv12(bool v) { FForceYv12 = v; }
    // Run the player's own refresh thread, which times the pictures and has
    // the views paint them. Off: the host takes pictures off the queue itself.
    bool PresentPictures() const { return FPresentPictures.load(); }
    void SetPresentPictures(bool v) { FPresentPictures = v; }
    // The sound device; none by default (the host then drains the sample queue).
    void SetAudioOutput(std::shared_ptr<IAVAudioOutput> output);

    // --- Run-time properties. ---
    // The open decoder contexts (null when none). A context handed out stays
    // readable until the file is closed, across stream switches.
    AVCodecContext* VideoCodecCtx() const;
    AVCodecContext* AudioCodecCtx() const;
    int VideoStreamCount() const;
    int AudioStreamCount() const;
    int SubtitleStreamCount() const;
    int VideoStreamIndex() const { return FVideoStreamIndex.load(); }
    int AudioStreamIndex() const { return FAudioStreamIndex.load(); }
    int SubtitleStreamIndex() const { return FSubtitleStreamIndex.load(); }
    // Switch streams during playback; a value outside -1 .. count-1 is refused.
    void SetVideoStreamIndex(int v);
    void SetAudioStreamIndex(int v);
    void SetSubtitleStreamIndex(int v);
    std::vector<TAVStreamProperties> VideoStreamProperties() const;
    std::vector<TAVStreamProperties> AudioStreamProperties() const;
    std::vector<TAVStreamProperties> SubtitleStreamProperties() const;
    double Duration() const { return FDuration.load(); }
    void SetDuration(double v) { FDuration = v; }
    double Position() const;
    // The master clock's place in the stream the filters produce (seconds from
    // the start), not capped at Duration: with a speed filter it runs on
    // stretched time, so the file's own position is this times the speed.
    double ClockPosition() const;
    // Seeks in SeekMode (exact by default).
    void SetPosition(double seconds);
    // Seeks to `seconds` of the file in the given mode, whatever SeekMode says.
    void Seek(double seconds, TAVSeekMode mode);
    // The target of the last seek (seconds, as SetPosition takes it) until
    // playback runs from it (its picture shown and the master clock on it);
    // NaN when none. While it is set, Position() reads it: a paused seek's
    // position is its target.
    double SeekTarget() const;
    int VideoWidth() const;
    int VideoHeight() const;
    // Of the pictures being queued; 0/1 when the stream does not say.
    AVRational SampleAspectRatio() const { return FSar.load(); }
    double VideoFrameRate() const;
    bool Paused() const { return FPaused.load(); }
    bool Playing() const;
    std::vector<std::string> Metadatas() const;
    int64_t StartTime() const { return FStartTime.load(); }
    void SetStartTime(int64_t us) { FStartTime = us; }
    int64_t EndTime() const { return FEndTime.load(); }
    void SetEndTime(int64_t us) { FEndTime = us; }
    TAVSeekMode SeekMode() const { return FSeekMode.load(); }
    void SetSeekMode(TAVSeekMode v) { FSeekMode = v; }
    TAVSeekPositionMode SeekPositionMode() const { return FSeekPositionMode.load(); }
    void SetSeekPositionMode(TAVSeekPositionMode v) { FSeekPositionMode = v; }
    bool Infinite() const { return FInfinite.load(); }
    bool FilterChanged() const { return FVideoFiltersChanged.load() || FAudioFiltersChanged.load(); }
    // Paints per second since the first paint after the open (every
    // paint counts, with or without a new picture, over the whole seconds
    // passed, at least 1), and the paints counted; both 0 after a close.
    double FPS() const { return FFps.load(); }
    int FrameNumber() const { return FFrameNumber.load(); }
    bool IsStreamed() const;
    // The name of the protocol the input is read through ("file", "http",
    // ...; avio_find_protocol_name), empty while closed.
    std::string GetProtocol() const;
    // Shoutcast/Icecast metadata of an HTTP input, read from its I/O context
    // (av_opt_get of "icy_metadata_packet" / "icy_metadata_headers"): the
    // last metadata block of the stream ("StreamTitle='...';") and the
    // response's icy- headers ("icy-name: ...", one a line). Empty when the
    // input has none. Kept current by the thread reading the input.
    std::string GetShoutcastMeta() const;
    std::string GetShoutcastMetaHeader() const;
    int ProgramCount() const;
    std::string LastErrorMessage() const;
    const std::string& Movie() const { return FMovie; }

    // --- Methods (user-interface thread). ---
    // Opens a file or URL. Block: on the caller's thread, failures raise
    // EAVError("Failed to open the file:..."); otherwise on the open thread,
    // failures reach OnConnectionError.
    void OpenMovie(const std::string& movie, bool paused = false, bool block = true);
    void CloseMovie();
    void Play();
    void Pause();
    void StepForward();
    void RegisterView(IAVView* view);
    // The picture shown for input without video: a BGRA copy of `width` x
    // `height` pixels, rows `stride` bytes apart; 0 x 0 shows nothing. Every
    // view is sized to it.
    void SetCoverImage(int width, int height, const uint8_t* bgra, int stride);
    void UnRegisterView(IAVView* view);
    void SetProgramIndex(int value);

    // --- Presentation side (the refresh thread and the audio output). ---
    TFrameQueue* PictureQueue() const { return pictq.get(); }
    TFrameQueue* SampleQueue() const { return sampq.get(); }
    TFrameQueue* SubtitleQueue() const { return subpq.get(); }
    // The frame queues exist for the player's whole life; they hold frames
    // only between a successful open and the close.
    TAVPacketQueue& VideoPacketQueue() { return FVideoQ; }
    TAVPacketQueue& AudioPacketQueue() { return FAudioQ; }
    TAVPacketQueue& SubtitlePacketQueue() { return FSubtitleQ; }
    TClock audclk, vidclk, extclk;
    TAVClock MasterSyncType() const;
    double GetMasterClock() const;
    double MasterClockAt(double time) const;
    bool HasVideo() const { return FVideoStream.load() != nullptr; }
    bool HasAudio() const { return FAudioStream.load() != nullptr; }
    bool HasSubtitle() const { return FSubtitleStream.load() != nullptr; }
    // An audio stream switch is under way: the device plays silence.
    bool AudioStreamChanging() const { return FAudioStreamChanged.load(); }
    // True once the decoder of that kind drained after the end of its input
    // (or when there is none).
    bool VideoFinished() const;
    bool AudioFinished() const;
    // After an open or a seek the sound waits for the first picture: a video
    // decoder that is slow to start (frame threads at 1080p) would otherwise
    // leave its first pictures behind the sound, to be dropped as late.
    bool AudioWaitsForPicture() const;
    // The picture of `vp` as the views take it: with RGBMode BGRA, made from
    // the queue's picture into the one presentation copy (reused from picture
    // to picture; vp's display copy then refers to it); without, vp's own.
    // Null when vp has no display copy. Presentation side, one thread.
    AVFrame* PresentationPicture(TVideoFrame* vp);
    // Whether the pictures presented now must be BGRA: with RGBMode, unless
    // every view draws YUV itself and OnVideoDisplay is not assigned.
    // Presentation side.
    bool PresentsBgra();
    // Step bookkeeping after a picture was shown / a sample frame was taken.
    void PictureShown();
    void AudioFrameTaken();
    // A step has shown its picture and waits for its sound: the next picture
    // waits too, so a step shows one picture however late the sound comes.
    bool StepWaitsForSound() const { return FStep.load() == 2 && !FPaused.load() && SoundToCome(); }
    // An audio stream whose decoder has not drained, or whose last frames are
    // still queued.
    bool SoundToCome() const;
    // Pictures the video decoder produced, and those it dropped as late.
    int64_t PicturesDecoded() const { return FPicturesDecoded.load(); }
    int64_t PicturesDroppedEarly() const { return FPicturesDroppedEarly.load(); }
    // Pictures the refresh thread painted, and those it skipped as late.
    int64_t PicturesShown() const { return FPicturesShown.load(); }
    int64_t PicturesDroppedLate() const { return FPicturesDroppedLate.load(); }
    const TAudioParams& AudioTarget() const { return audio_tgt; }

    // IAVLogger
    void Log(int level, const std::string& text) override;
    int Level() const override;

    // The player's threads, as FaultPoint names them.
    enum class TPlayerThread { Open, Read, Refresh, VideoDecoder, AudioDecoder, SubtitleDecoder, StateTimer, AudioDevice };
    static const char* ThreadName(TPlayerThread thread);
    // Called at each turn of every thread's loop (the state timer's, at each
    // tick on the dispatcher's thread). Does nothing; a test overrides it to
    // throw, which each thread's outermost frame must catch, log and report.
    virtual void FaultPoint(TPlayerThread) {}
    // Logs a failure that ended a thread's work or a handler's call and
    // raises OnError with it (see there). Any thread; never throws.
    void ReportError(TPlayerThread thread, const std::string& what) noexcept;
    // ReportError for the exception being handled (call inside a catch).
    void ReportCurrentException(TPlayerThread thread) noexcept;

protected:
    // Raised by the decoder that takes the end marker.
    virtual void PlaybackFinishedReached() { FPlaybackFinished = true; }
    void DoStart();
    void DoConnectionError(const std::string& text);
    void DoPlaybackFinished();
    // Hands a decoded frame to a filter graph's buffer source (video or
    // audio); negative on failure, which ends that decoder thread.
    virtual int PushToFilter(AVFilterContext* source, AVFrame* frame);

private:
    friend class TAVReadThread;
    friend class TAVRefreshThread;

    // Opening and closing.
    void OpenProcedure();
    void StreamOpen();
    void Teardown();
    void FillMetadatas();
    void StartStateTimer();
    void StopStateTimer();
    void StateTimerTick();
    int InterruptCheck();
    static int InterruptCallback(void* opaque);
    void TogglePause();
    void RequestSeek(int64_t pos, int64_t rel, bool exact);
    // An exact seek's target for the decoders (read thread sets, decoder
    // threads read): pictures and sound of `serial` before it are dropped.
    struct TExactTarget {
        int video_serial = -1, audio_serial = -1;
        double seconds = NAN;  // container time
    };
    mutable std::mutex exact_lock_;
    TExactTarget exact_;  // exact_lock_
    double ExactTargetFor(bool video, int serial) const;
    void ExactTargetReached(bool video, int serial);
    // Audio thread: drops the sound of an exact seek before its target, and
    // cuts a frame across it; false when nothing of the frame is left.
    bool TrimToExactTarget(AVFrame* frame);
    // Video thread: the last picture dropped before the target, shown when
    // the stream ends before reaching it (a seek to the end).
    FramePtr exact_held_;
    int exact_held_serial_ = -1;
    // SeekTarget() and the serial it lands on (-1 until performed).
    mutable std::atomic<double> seek_position_{NAN};
    std::atomic<int> seek_serial_{-1};
    void WakeReader();
    std::vector<int>& IdxList(AVMediaType type);
    // Microseconds added to a play-range position to get container time.
    int64_t SeekBase() const;
    bool StreamChangePending() const
    {
        return FVideoStreamChanged.load() || FAudioStreamChanged.load() || FSubtitleStreamChanged.load();
    }
    bool WaitFor(const std::function<bool()>& done);

    // Components (decoders), on the open thread or the read thread.
    bool OpenVideoComponent();
    bool OpenAudioComponent();
    bool OpenSubtitleComponent();
    void CloseVideoComponent();
    void CloseAudioComponent();
    void CloseSubtitleComponent();
    CodecContextPtr OpenDecoderContext(AVStream* stream, bool video, bool allow_hardware = true);
    // The decoder's "threads" option unless Options names it: one thread for
    // video up to 1080p at 30 pictures a second, else "auto" (and for sound).
    const char* DecoderThreads(AVStream* video) const;
    void DropStream(AVMediaType type);
    void StartDecoderThreads();

    // Decoder threads and their filter graphs.
    void VideoThread();
    void AudioThread();
    void SubtitleThread();
    int GetVideoFrame(AVFrame* frame);
    int QueuePicture(AVFrame* src, double pts, double duration, int64_t pos, int serial);
    void ConfigureVideoFilters(AVFrame* frame);
    void ConfigureAudioFilters(bool force_output_format);
    void ConfigureFilterGraph(AVFilterGraph* graph, const std::string& filters, AVFilterContext* source,
                              AVFilterContext* sink);
    void NotifyViewsSize(int width, int height, bool clear);
    void EndDecoderThread(TAVPacketQueue& queue, TPlayerThread thread, const std::string& failure);

    void PostError(const std::string& text) noexcept;

    IDispatcher* dispatcher_;
    // Held by the player for its whole life: a posted OnError call finds the
    // player gone when it has expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::atomic<bool> log_handler_failed_{false};  // reported once per open

    // Configuration, user-interface thread writes, workers read.
    mutable std::mutex props_lock_;
    std::string FInputFormat;                // props_lock_
    std::string FVideoFilters;               // props_lock_
    std::string FAudioFilters;               // props_lock_
    std::vector<std::string> FOptions;       // props_lock_
    std::string FLastErrorMessage;           // props_lock_
    std::string protocol_name_;              // props_lock_
    std::string icy_packet_, icy_headers_;   // props_lock_
    std::vector<std::string> FMetadatas;     // props_lock_
    std::shared_ptr<IAVAudioOutput> audio_output_;  // set while closed
    std::atomic<int> FThreadCount{1};
    std::atomic<bool> FFrameDrop{true};
    std::atomic<double> FVolume{1.0};
    std::atomic<TAVLogLevel> FLogLevel{llWarning};
    std::atomic<TAVClock> FClockType{clAudio};
    std::atomic<bool> FDisableVideo{false}, FDisableAudio{false}, FDisableSubtitle{false};
    std::atomic<bool> FRGBMode{true}, FHardwareAccelerated{false}, FLoop{false}, FForceYv12{false};
    std::atomic<int> FTimeout{30};
    std::atomic<int64_t> FStartTime, FEndTime;
    std::atomic<TAVSeekMode> FSeekMode{smExact};
    std::atomic<TAVSeekPositionMode> FSeekPositionMode{spDefault};

    // Control flags shared by all threads.
    std::atomic<bool> FAbortRequest{false};
    std::atomic<bool> FPaused{false};
    std::atomic<int> FStep{0};
    std::atomic<bool> FPlaybackFinished{false};
    std::atomic<bool> FVideoFiltersChanged{false}, FAudioFiltersChanged{false};
    std::atomic<bool> FVideoStreamChanged{false}, FAudioStreamChanged{false}, FSubtitleStreamChanged{false};
    std::atomic<int64_t> FReadTime{0};
    std::atomic<int> FReadPauseReturn{0};
    std::atomic<int64_t> ic_start_time_{AV_NOPTS_VALUE};  // the input's start time, set at open
    std::atomic<bool> ic_streamed_{false};
    // The input's programs as the thread reading the input last saw them:
    // the stream indexes of each. The demuxer may add programs and streams
    // while it reads, so no other thread walks ic->programs.
    mutable std::mutex programs_lock_;
    std::vector<std::vector<int>> programs_;  // programs_lock_
    void SnapshotPrograms(const AVFormatContext* ic);
    // The I/O context has the HTTP protocol's ICY options (set at open).
    bool icy_capable_ = false;
    // Copies the ICY metadata from the I/O context when it changed; on the
    // thread reading the input.
    void ReadIcyMetadata(AVFormatContext* ic);
    std::atomic<bool> FBlockOpen{true};
    std::atomic<bool> queue_attachments_req{false};
    std::atomic<double> FDuration{0};
    std::atomic<bool> FInfinite{false};
    std::atomic<double> FFps{0};
    std::atomic<int> FFrameNumber{0};
    double FFPSTime = 0;  // dispatcher's thread (the paint)
    // Counts one paint; on the dispatcher's thread.
    void CountPaint();
    std::atomic<double> FSavedPosition{0};
    std::atomic<int64_t> FPicturesDecoded{0}, FPicturesDroppedEarly{0};
    std::atomic<int64_t> FPicturesShown{0}, FPicturesDroppedLate{0};
    std::atomic<int> FShownSerial{-1};  // serial of the picture last put on screen
    // Serial whose start-up is over: after its first picture the decoder got
    // ahead (or ran out, or a second passed). Set by the refresh thread.
    std::atomic<int> FPrerolledSerial{-1};
    std::atomic<bool> FPresentPictures{false};
    std::atomic<bool> FClosed{true};
    std::atomic<int> FOpenCount{0};  // opens so far
    std::atomic<bool> read_thread_alive_{false};

    TSeekRequest seek_req_;

    // Woken by seek requests and decoders with empty queues; the read thread
    // waits on it for at most 10 ms.
    std::mutex continue_read_lock_;
    std::condition_variable continue_read_thread;

    // Input and streams: written by the open thread before the read thread
    // starts, then by the read thread (stream switching); the lists also read
    // by the user-interface thread under streams_lock_.
    std::string FMovie;  // user-interface thread, then read-only while open
    bool FInitPaused = false;
    InputFormatPtr FIc;
    std::atomic<AVFormatContext*> ic_view_{nullptr};  // FIc.get() for other threads
    const AVInputFormat* FFormat = nullptr;
    bool FIsRealTime = false;
    DictionaryPtr format_opts, codec_opts;
    mutable std::mutex streams_lock_;
    std::vector<int> FVideoIdxList, FAudioIdxList, FSubtitleIdxList;  // streams_lock_
    std::vector<TAVStreamProperties> FVideoPropList, FAudioPropList, FSubtitlePropList;  // streams_lock_
    std::atomic<int> FVideoStreamIndex{-1}, FAudioStreamIndex{-1}, FSubtitleStreamIndex{-1};
    std::atomic<AVStream*> FVideoStream{nullptr}, FAudioStream{nullptr}, FSubtitleStream{nullptr};
    double max_frame_duration = 10.0;

    // Queues: all live as long as the player. Packet queues are restarted,
    // never replaced (clocks watch their serials); frame queues are emptied
    // at each close.
    TAVPacketQueue FVideoQ, FAudioQ, FSubtitleQ;
    std::unique_ptr<TFrameQueue> pictq, sampq, subpq;
    std::unique_ptr<TDecoder> viddec, auddec, subdec;  // open/read thread; others after join
    // The decoders as other threads see them, and the contexts of closed
    // decoders (kept until the file closes: see VideoCodecCtx), all under
    // decoders_lock_; a decoder is freed only after its view is cleared.
    mutable std::mutex decoders_lock_;
    std::atomic<TDecoder*> viddec_view_{nullptr}, auddec_view_{nullptr};
    std::vector<CodecContextPtr> retired_contexts_;
    void RetireDecoder(std::unique_ptr<TDecoder>& decoder, std::atomic<TDecoder*>& view);

    // Video thread only (and close, after the join).
    FilterGraphPtr video_graph;
    AVFilterContext* filt_src = nullptr;
    AVFilterContext* filt_out = nullptr;
    double frame_last_returned_time = 0;
    double frame_last_filter_delay = 0;
    std::atomic<int> filter_out_width_{0}, filter_out_height_{0};
    std::atomic<AVRational> FSar{AVRational{0, 1}};
    // Counts live video-filter changes; each picture carries the count it was
    // filtered under (TVideoFrame::generation).
    int filter_generation_ = 0;

    // Audio thread only (and close, after the join).
    FilterGraphPtr agraph;
    AVFilterContext* in_audio_filter = nullptr;
    AVFilterContext* out_audio_filter = nullptr;
    TAudioParams audio_filter_src;
    TAudioParams audio_tgt;  // set when the audio output opens
    bool audio_tgt_valid_ = false;
    std::shared_ptr<IAVAudioOutput> open_audio_output_;

    // Threads.
    std::thread FOpenThread;
    std::unique_ptr<TAVReadThread> FReadThread;
    std::unique_ptr<TAVRefreshThread> FRefreshThread;
    std::thread state_timer_;
    std::mutex state_timer_lock_;
    std::condition_variable state_timer_cond_;
    bool state_timer_stop_ = false;  // state_timer_lock_
    std::atomic<bool> state_timer_done_{true};
    std::atomic<bool> open_thread_done_{true};

    // The presentation copy and its converter (presentation side).
    FramePtr present_;
    SwsPtr present_sws_;

    // Views: registered and read on the user-interface thread.
    std::mutex FMutex;
    std::vector<IAVView*> FViewList;  // FMutex
    int cover_width_ = 0, cover_height_ = 0;  // FMutex
    std::vector<uint8_t> FCoverImage;         // FMutex, rows of 4 * cover_width_ bytes
};

}  // namespace vantelo
