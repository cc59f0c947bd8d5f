/*
 * Opens a media input, starts the threads that play it, and carries the application's orders to
 * them while they run. OpenMovie runs OpenProcedure and StreamOpen on the calling thread or on one
 * of its own; a failed open and CloseMovie both end in Teardown, which stops the threads before it
 * frees what they use. Orders such as a seek or a stream change are stored and the read thread is
 * woken to act on them. Shared state lives in atomics and in groups with a lock each (properties,
 * streams, programs, decoders, exact target, views). A state timer ticks through the dispatcher
 * about every 50 ms to report the end of playback and to loop.
 */
#include "player/TAVPlayer.h"

#include <malloc.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#include <libavutil/time.h>
}

#include "player/DecoderOptions.h"
#include "player/TAVReadThread.h"
#include "player/TAVRefreshThread.h"
#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"

namespace vantelo {

namespace {
// Copies s without the blanks at its ends, so " mp4 " gives b = 1, e = 3 and the three characters
// "mp4". Text made of blanks alone gives an empty string, which callers use as their test for
// "nothing set".
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}
}  // namespace

namespace {
// glibc raises its mmap threshold to the size of each large block freed (up
// to 32 MiB), after which pictures of a few MB come from the heaps and stay
// there when freed. A fixed threshold keeps every picture-sized block in a
// mapping of its own, returned to the system when freed.
void KeepLargeBlocksMapped()
{
    // The threshold belongs to the whole process, so the first player constructed sets it and
    // later ones skip the call.
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
}
}  // namespace

// Tells swscale how to turn the picture's YUV into RGB. The matrix follows the frame's own
// colorspace tag, with swscale's default for tags other than BT.709 and BT.2020. Without this call
// the scaler would apply its default matrix to every source and shift the colours of HD and UHD
// pictures.
void SetRgbColorspace(SwsContext* sws, const AVFrame* src)
{
    const int matrix = src->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                       : src->colorspace == AVCOL_SPC_BT2020_NCL || src->colorspace == AVCOL_SPC_BT2020_CL
                           ? SWS_CS_BT2020
                           : SWS_CS_DEFAULT;
    // The source counts as full range only when tagged JPEG; the RGB side is full range (the 1).
    // Brightness stays at 0, and contrast and saturation are 16.16 fixed point, where 1 << 16 is
    // 1.0, so neither changes.
    sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), src->color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
}

// A null dispatcher means the shared default one. Each frame queue is tied to the packet queue of
// its stream kind, so the packet queues must exist before this body runs and outlive the frame
// queues.
TAVPlayer::TAVPlayer(IDispatcher* dispatcher)
    : dispatcher_(dispatcher ? dispatcher : &DefaultDispatcher()),
      FStartTime(AV_NOPTS_VALUE),
      FEndTime(AV_NOPTS_VALUE)
{
    EnsureRegistered();
    KeepLargeBlocksMapped();
    pictq = std::make_unique<TFrameQueue>(&FVideoQ, 4, true);
    subpq = std::make_unique<TFrameQueue>(&FSubtitleQ, 16, false);
    sampq = std::make_unique<TFrameQueue>(&FAudioQ, 9, true);
}

TAVPlayer::~TAVPlayer()
{
    // Returns at once when the movie is already closed, which is why the timer is stopped again
    // below. A timer thread told to stop from one of its own handlers was left unjoined, and
    // destroying a joinable std::thread would end the process.
    CloseMovie();
    StopStateTimer();
    if (state_timer_.joinable()) {
        WaitFor([this] { return state_timer_done_.load(); });
        state_timer_.join();
    }
    // Error events already posted hold a weak reference to this. Once it has expired they return
    // before touching the player.
    alive_.reset();
}

// --- Properties ---

std::string TAVPlayer::InputFormat() const
{
    std::lock_guard g(props_lock_);
    return FInputFormat;
}

void TAVPlayer::SetInputFormat(const std::string& v)
{
    std::lock_guard g(props_lock_);
    FInputFormat = v;
}

std::string TAVPlayer::VideoFilters() const
{
    std::lock_guard g(props_lock_);
    return FVideoFilters;
}

void TAVPlayer::SetVideoFilters(const std::string& v)
{
    std::lock_guard g(props_lock_);
    if (v == FVideoFilters)
        return;
    FVideoFilters = v;
    // The text and its flag change under one lock, so a reader holding that lock sees them
    // together. Setting the same text again returns earlier and raises no flag.
    FVideoFiltersChanged = true;
}

std::string TAVPlayer::AudioFilters() const
{
    std::lock_guard g(props_lock_);
    return FAudioFilters;
}

void TAVPlayer::SetAudioFilters(const std::string& v)
{
    std::lock_guard g(props_lock_);
    if (v == FAudioFilters)
        return;
    FAudioFilters = v;
    FAudioFiltersChanged = true;
}

void TAVPlayer::SetVolume(double v)
{
    // NaN compares false with everything, so clamp would let it through; it is turned into silence
    // first. Other values are limited to the range, 1.7 becoming 1.0.
    if (std::isnan(v))
        v = 0;
    FVolume = std::clamp(v, 0.0, 1.0);
}

std::vector<std::string> TAVPlayer::Options() const
{
    std::lock_guard g(props_lock_);
    return FOptions;
}

void TAVPlayer::SetOptions(const std::vector<std::string>& lines)
{
    std::lock_guard g(props_lock_);
    FOptions = lines;
}

void TAVPlayer::SetAudioOutput(std::shared_ptr<IAVAudioOutput> output)
{
    std::lock_guard g(props_lock_);
    audio_output_ = std::move(output);
}

std::string TAVPlayer::LastErrorMessage() const
{
    std::lock_guard g(props_lock_);
    return FLastErrorMessage;
}

std::vector<std::string> TAVPlayer::Metadatas() const
{
    std::lock_guard g(props_lock_);
    return FMetadatas;
}

// RetireDecoder clears the view under this same lock, so the decoder cannot be destroyed between
// the load and avctx(). The returned pointer may be used after the lock is gone because retired
// contexts are kept until Teardown; it must not be kept beyond the closing of the file.
AVCodecContext* TAVPlayer::VideoCodecCtx() const
{
    std::lock_guard g(decoders_lock_);
    TDecoder* d = viddec_view_.load();
    return d ? d->avctx() : nullptr;
}

AVCodecContext* TAVPlayer::AudioCodecCtx() const
{
    std::lock_guard g(decoders_lock_);
    TDecoder* d = auddec_view_.load();
    return d ? d->avctx() : nullptr;
}

int TAVPlayer::VideoStreamCount() const
{
    std::lock_guard g(streams_lock_);
    return static_cast<int>(FVideoIdxList.size());
}

int TAVPlayer::AudioStreamCount() const
{
    std::lock_guard g(streams_lock_);
    return static_cast<int>(FAudioIdxList.size());
}

int TAVPlayer::SubtitleStreamCount() const
{
    std::lock_guard g(streams_lock_);
    return static_cast<int>(FSubtitleIdxList.size());
}

std::vector<TAVStreamProperties> TAVPlayer::VideoStreamProperties() const
{
    std::lock_guard g(streams_lock_);
    return FVideoPropList;
}

std::vector<TAVStreamProperties> TAVPlayer::AudioStreamProperties() const
{
    std::lock_guard g(streams_lock_);
    return FAudioPropList;
}

std::vector<TAVStreamProperties> TAVPlayer::SubtitleStreamProperties() const
{
    std::lock_guard g(streams_lock_);
    return FSubtitlePropList;
}

// The index counts video streams, not streams of the container, and -1 stands for none. The
// current position is saved before the index changes, and the index is stored before the flag that
// announces it. The switch itself is left to the read thread.
void TAVPlayer::SetVideoStreamIndex(int v)
{
    if (v < -1 || v >= VideoStreamCount())
        throw EAVError("Invalid Video Stream Index");
    if (v == FVideoStreamIndex.load())
        return;
    FSavedPosition = Position();
    FVideoStreamIndex = v;
    FVideoStreamChanged = true;
    WakeReader();
}

void TAVPlayer::SetAudioStreamIndex(int v)
{
    if (v < -1 || v >= AudioStreamCount())
        throw EAVError("Invalid Audio Stream Index");
    if (v == FAudioStreamIndex.load())
        return;
    FAudioStreamIndex = v;
    FAudioStreamChanged = true;
    WakeReader();
}

void TAVPlayer::SetSubtitleStreamIndex(int v)
{
    if (v < -1 || v >= SubtitleStreamCount())
        throw EAVError("Invalid Subtitle Stream Index");
    // Unlike the video and audio setters there is no test for an unchanged index, so choosing the
    // same subtitle stream again still raises the flag and wakes the reader.
    FSubtitleStreamIndex = v;
    FSubtitleStreamChanged = true;
    WakeReader();
}

int TAVPlayer::VideoWidth() const
{
    AVStream* st = FVideoStream.load();
    if (!st)
        return 0;
    // The size coming out of the video filters wins over the coded one, since a filter may scale
    // or crop. It is 0 until known, and Teardown sets it back to 0.
    const int w = filter_out_width_.load();
    return w > 0 ? w : st->codecpar->width;
}

int TAVPlayer::VideoHeight() const
{
    AVStream* st = FVideoStream.load();
    if (!st)
        return 0;
    const int h = filter_out_height_.load();
    return h > 0 ? h : st->codecpar->height;
}

double TAVPlayer::VideoFrameRate() const
{
    AVStream* st = FVideoStream.load();
    return st ? av_q2d(st->r_frame_rate) : 0.0;
}

// True while the read thread is marked alive or a video or audio decoder is in place. A file that
// has played to its end therefore still counts as playing until it is closed.
bool TAVPlayer::Playing() const
{
    return read_thread_alive_.load() || viddec_view_.load() || auddec_view_.load();
}

bool TAVPlayer::IsStreamed() const
{
    return ic_streamed_.load();
}

std::string TAVPlayer::GetProtocol() const
{
    std::lock_guard g(props_lock_);
    return protocol_name_;
}

std::string TAVPlayer::GetShoutcastMeta() const
{
    std::lock_guard g(props_lock_);
    return icy_packet_;
}

std::string TAVPlayer::GetShoutcastMetaHeader() const
{
    std::lock_guard g(props_lock_);
    return icy_headers_;
}

// Fetches the ICY texts an HTTP stream carries, if StreamOpen found that the I/O context has such
// options. The values are read into locals first, so props_lock_ is held just for the exchange and
// not during the option search.
void TAVPlayer::ReadIcyMetadata(AVFormatContext* ic)
{
    if (!icy_capable_ || !ic || !ic->pb)
        return;
    auto read = [&](const char* name) {
        uint8_t* value = nullptr;
        std::string text;
        if (av_opt_get(ic->pb, name, AV_OPT_SEARCH_CHILDREN, &value) >= 0 && value)
            text = reinterpret_cast<const char*>(value);
        // av_opt_get allocates the string it returns, so it is freed here after the copy. After a
        // failed call the pointer is still null, which av_free accepts, and the text stays empty.
        av_free(value);
        return text;
    };
    std::string packet = read("icy_metadata_packet");
    std::string headers = read("icy_metadata_headers");
    std::lock_guard g(props_lock_);
    if (packet != icy_packet_)
        icy_packet_ = std::move(packet);
    if (headers != icy_headers_)
        icy_headers_ = std::move(headers);
}

int TAVPlayer::ProgramCount() const
{
    std::lock_guard g(programs_lock_);
    return static_cast<int>(programs_.size());
}

// Copies the stream indexes of each program into vectors of the player's own, so ProgramCount and
// SetProgramIndex never read the format context from another thread. A null context empties the
// list.
void TAVPlayer::SnapshotPrograms(const AVFormatContext* ic)
{
    std::vector<std::vector<int>> programs;
    if (ic) {
        for (unsigned i = 0; i < ic->nb_programs; i++) {
            const AVProgram* prog = ic->programs[i];
            programs.emplace_back(prog->stream_index, prog->stream_index + prog->nb_stream_indexes);
        }
    }
    std::lock_guard g(programs_lock_);
    programs_ = std::move(programs);
}

// The media time, in microseconds, that counts as position 0: the chosen start time, else the
// container's own start, else 0. Seek adds it and ClockPosition subtracts it, so both must keep
// using the same base.
int64_t TAVPlayer::SeekBase() const
{
    const int64_t start = FStartTime.load();
    if (start != AV_NOPTS_VALUE)
        return start;
    const int64_t ic_start = ic_start_time_.load();
    return ic_start != AV_NOPTS_VALUE ? ic_start : 0;
}

// A clock whose stream is not open gives way: video to audio, audio to external. This is worked
// out anew at each call, so the master can change when a stream is switched or dropped.
TAVClock TAVPlayer::MasterSyncType() const
{
    switch (FClockType.load()) {
    case clVideo: return HasVideo() ? clVideo : clAudio;
    case clAudio: return HasAudio() ? clAudio : clExternal;
    default: return clExternal;
    }
}

double TAVPlayer::GetMasterClock() const
{
    return MasterClockAt(ClockNow());
}

double TAVPlayer::MasterClockAt(double time) const
{
    switch (MasterSyncType()) {
    case clVideo: return vidclk.get_at(time);
    case clAudio: return audclk.get_at(time);
    default: return extclk.get_at(time);
    }
}

double TAVPlayer::ClockPosition() const
{
    double clock = GetMasterClock();
    // A clock with no valid reading gives NaN, which would spread through the subtraction; it
    // counts as 0 instead. For example, a clock at 12.5 with a base of 2000000 gives 10.5, and a
    // result below zero is reported as 0.
    if (std::isnan(clock))
        clock = 0;
    const double pos = clock - SeekBase() / 1000000.0;
    return pos > 0 ? pos : 0;
}

// Returns the target of a seek still under way, or NaN when there is none. Position prefers it to
// the clock, so the reported position goes straight to the target instead of showing the old place
// until the new stream plays.
double TAVPlayer::SeekTarget() const
{
    const double pending = seek_position_.load();
    if (std::isnan(pending))
        return pending;
    // Settled once playback runs from the target: the request performed, not
    // paused, the first picture past its start-up and the master clock
    // reading the new stream.
    const int serial = seek_serial_.load();
    // A seek made while paused stays unsettled, so the position shown is the exact target until
    // playback resumes. The picture condition is passed over when pictures are not presented or
    // there is no video, as it could never come true.
    const bool settled = !seek_req_.Pending() && serial >= 0 && !FPaused.load() &&
                         (!FPresentPictures.load() || !HasVideo() || FPrerolledSerial.load() == serial) &&
                         !std::isnan(GetMasterClock());
    if (!settled)
        return pending;
    double expected = pending;
    // Clears the target only if it is still the one read at the top. A Seek from another thread
    // may have stored a newer one meanwhile, and that must survive.
    seek_position_.compare_exchange_strong(expected, NAN);
    return NAN;
}

double TAVPlayer::Position() const
{
    double pos = SeekTarget();
    if (std::isnan(pos))
        pos = ClockPosition();
    const double duration = FDuration.load();
    // A negative duration means the length is unknown, and then the position has no upper limit.
    if (duration >= 0 && pos > duration)
        pos = duration;
    return pos > 0 ? pos : 0;
}

void TAVPlayer::SetPosition(double x)
{
    Seek(x, FSeekMode.load());
}

// Asks the read thread to go to x, in seconds from SeekBase. It returns before the seek is done,
// and does nothing without an open input or when x is NaN.
void TAVPlayer::Seek(double x, TAVSeekMode mode)
{
    if (!ic_view_.load())
        return;
    if (std::isnan(x))
        return;
    // Keeps the conversion to microseconds inside 64 bits: 1e9 seconds become 1e15, while
    // converting a double beyond the integer's range would be undefined.
    x = std::clamp(x, -1e9, 1e9);
    double p = Position();
    const int64_t ic_start = ic_start_time_.load();
    if (ic_start != AV_NOPTS_VALUE && ic_start / 1000000.0 > p)
        p = ic_start / 1000000.0;
    const double s = SeekBase() / 1000000.0;
    const bool exact = mode == smExact;
    // Passes the absolute target and the signed distance from the current position, both in
    // microseconds. With a base of 1.4 s, a position of 20 and x = 30, these are 31400000 and
    // 10000000. If the request is not accepted, the earlier target and serial stay as they are.
    if (!seek_req_.Request(static_cast<int64_t>((x + s) * 1000000.0), static_cast<int64_t>((x - p) * 1000000.0),
                           exact))
        return;
    // The serial is cleared before the new target is stored. SeekTarget needs a serial of 0 or
    // more, so it cannot take the new target as settled by the serial of an earlier seek.
    seek_serial_ = -1;
    seek_position_ = std::max(0.0, x);
    WakeReader();
}

// Passes a ready-made request on without setting seek_position_, so Position goes on reading the
// clock, where Seek would show the target at once.
void TAVPlayer::RequestSeek(int64_t pos, int64_t rel, bool exact)
{
    if (seek_req_.Request(pos, rel, exact))
        WakeReader();
}

// Gives the media time before which a decoder should drop its output, or NaN when the serial is
// not the one the exact seek began. Video and audio have separate serials because their queues
// count restarts separately, while the time is common to both.
double TAVPlayer::ExactTargetFor(bool video, int serial) const
{
    std::lock_guard g(exact_lock_);
    return (video ? exact_.video_serial : exact_.audio_serial) == serial ? exact_.seconds : NAN;
}

void TAVPlayer::ExactTargetReached(bool video, int serial)
{
    std::lock_guard g(exact_lock_);
    int& s = video ? exact_.video_serial : exact_.audio_serial;
    // A report for an older serial is ignored, so a late decoder cannot cancel the target of a
    // newer seek. The two streams are ended independently.
    if (s == serial)
        s = -1;
}

void TAVPlayer::WakeReader()
{
    // Callers change their flags before coming here. Taking the lock means that a reader testing
    // those flags under it is either still before its test or already waiting, so the notification
    // is not lost in between.
    std::lock_guard g(continue_read_lock_);
    continue_read_thread.notify_all();
}

bool TAVPlayer::VideoFinished() const
{
    std::lock_guard g(decoders_lock_);
    TDecoder* d = viddec_view_.load();
    // The decoder records the serial it finished with. A flush marker raises the queue's serial,
    // so after a seek the two differ and the stream is unfinished again without anything being
    // reset. No decoder, or an aborted queue, counts as finished.
    return !d || FVideoQ.AbortRequest() || d->finished() == FVideoQ.Serial();
}

bool TAVPlayer::AudioFinished() const
{
    std::lock_guard g(decoders_lock_);
    TDecoder* d = auddec_view_.load();
    return !d || FAudioQ.AbortRequest() || d->finished() == FAudioQ.Serial();
}

// A finished decoder may still have frames waiting in sampq, so sound has ended only when both are
// done.
bool TAVPlayer::SoundToCome() const
{
    return HasAudio() && !(AudioFinished() && sampq->nb_remaining() == 0);
}

void TAVPlayer::RetireDecoder(std::unique_ptr<TDecoder>& decoder, std::atomic<TDecoder*>& view)
{
    if (!decoder)
        return;
    std::vector<CodecContextPtr> contexts;
    {
        // The view is cleared and the contexts are taken out in one locked step. Functions that
        // use the decoder through the view hold this lock while they do, so after the block none
        // of them can still be inside it and it can be destroyed.
        std::lock_guard g(decoders_lock_);
        view = nullptr;
        contexts = decoder->TakeContexts();
    }
    decoder.reset();
    // Someone may still read a context it was handed a moment ago
    // (VideoCodecCtx): the contexts stay until the file is closed, closed
    // down to their parameters so they hold no decoding state.
    for (CodecContextPtr& ctx : contexts) {
        avcodec_close(ctx.get());
        std::lock_guard g(decoders_lock_);
        retired_contexts_.push_back(std::move(ctx));
    }
}

// --- Logging ---

void TAVPlayer::Log(int level, const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // FFmpeg's levels grow with verbosity, so this catches errors and anything graver. They are
    // kept for LastErrorMessage whatever log level is set, and the lock is released before the
    // handler runs, so the handler may read properties.
    if (level <= AV_LOG_ERROR) {
        std::lock_guard g(props_lock_);
        FLastErrorMessage = line;
    }
    if (OnLog && level <= Level()) {
        // Called from every thread, from inside the libraries too: a handler's
        // failure must not unwind any further. Told once per open.
        try {
            OnLog(this, level, line);
        } catch (...) {
            // Only the first failure gets past the exchange; OpenMovie clears the flag. It goes to
            // PostError and not ReportError, because the latter logs and would call the failing
            // handler again.
            if (!log_handler_failed_.exchange(true)) {
                std::string what = "unknown exception";
                try {
                    throw;
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                PostError("OnLog handler failed: " + what);
            }
        }
    }
}

const char* TAVPlayer::ThreadName(TPlayerThread thread)
{
    switch (thread) {
    case TPlayerThread::Open: return "open thread";
    case TPlayerThread::Read: return "read thread";
    case TPlayerThread::Refresh: return "refresh thread";
    case TPlayerThread::VideoDecoder: return "video decoder thread";
    case TPlayerThread::AudioDecoder: return "audio decoder thread";
    case TPlayerThread::SubtitleDecoder: return "subtitle decoder thread";
    case TPlayerThread::StateTimer: return "state timer";
    case TPlayerThread::AudioDevice: return "audio device thread";
    }
    return "thread";
}

void TAVPlayer::ReportError(TPlayerThread thread, const std::string& what) noexcept
{
    try {
        // The log (and LastErrorMessage) keep the failure's own text, as the
        // library's lines do; the event says where it happened too.
        Log(AV_LOG_ERROR, what);
        PostError(std::string(ThreadName(thread)) + ": " + what);
    } catch (...) {
        // Out of memory while reporting: nothing more can be done.
    }
}

// Must be called inside a catch block: the bare throw raises the exception being handled once more
// to learn its type, and with none in flight it would terminate the process.
void TAVPlayer::ReportCurrentException(TPlayerThread thread) noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        ReportError(thread, e.what());
    } catch (...) {
        ReportError(thread, "unknown exception");
    }
}

// Queues OnError on the dispatcher and does not wait, so a thread can report while holding locks
// the handler may want. The text is copied into the closure. Both the player's life and the
// handler are tested again on delivery, since either may be gone by then.
void TAVPlayer::PostError(const std::string& text) noexcept
{
    try {
        if (!OnError)
            return;
        std::weak_ptr<int> alive = alive_;
        dispatcher_->post([this, alive, text] {
            if (!alive.lock() || !OnError)
                return;
            // A failing handler is logged and goes no further; posting it as an error again would
            // call the same handler in a loop.
            try {
                OnError(this, text);
            } catch (const std::exception& e) {
                Log(AV_LOG_ERROR, std::string("OnError handler failed: ") + e.what());
            } catch (...) {
                Log(AV_LOG_ERROR, "OnError handler failed");
            }
        });
    } catch (...) {
    }
}

int TAVPlayer::Level() const
{
    return LogLevelToAV(FLogLevel.load());
}

// --- Events ---

void TAVPlayer::DoStart()
{
    if (OnStart)
        dispatcher_->runSync([this] { OnStart(this); });
}

void TAVPlayer::DoConnectionError(const std::string& text)
{
    if (OnConnectionError)
        dispatcher_->runSync([this, text] { OnConnectionError(this, text); });
}

// Called directly, without the dispatcher, because StateTimerTick is already running through it.
void TAVPlayer::DoPlaybackFinished()
{
    if (OnPlaybackFinished)
        OnPlaybackFinished(this);
}

// Used before joining a thread, on that thread's done flag. The open thread and the state timer
// set the flag and then wake the dispatcher, so the condition is looked at again.
bool TAVPlayer::WaitFor(const std::function<bool()>& done)
{
    if (done())
        return true;
    return dispatcher_->waitUntil(done);
}

// --- Pause and step ---

void TAVPlayer::TogglePause()
{
    // Leaving a pause stamps the video clock afresh with its own reading. The clock is set running
    // before it is read unless FReadPauseReturn is ENOSYS; in that case it is read while still
    // paused.
    if (FPaused.load()) {
        if (FReadPauseReturn.load() != AVERROR(ENOSYS))
            vidclk.set_paused(false);
        vidclk.set(vidclk.get(), vidclk.serial());
    }
    // The external clock is stamped on both edges, when pausing as well as when resuming, before
    // the pause flags of the three clocks change together.
    extclk.set(extclk.get(), extclk.serial());
    const bool paused = !FPaused.load();
    FPaused = paused;
    audclk.set_paused(paused);
    vidclk.set_paused(paused);
    extclk.set_paused(paused);
}

void TAVPlayer::Play()
{
    if (FPaused.load())
        TogglePause();
    // Play during a frame step plays on.
    FStep = 0;
}

void TAVPlayer::Pause()
{
    if (!FPaused.load()) {
        TogglePause();
        FStep = 0;
    }
}

void TAVPlayer::StepForward()
{
    int flags = 0;
    // Bit 2 stands for a picture to show and bit 1 for an audio frame to take, so a file with both
    // starts a step with 3.
    if (HasVideo())
        flags |= 2;
    if (HasAudio())
        flags |= 1;
    // The step is set before the pause ends, so the first picture after it
    // pauses again however soon the refresh thread shows it.
    FStep |= flags;
    if (FPaused.load())
        TogglePause();
}

bool TAVPlayer::AudioWaitsForPicture() const
{
    // Until the first picture is up and the decoder is ahead of it (see
    // TAVRefreshThread: the start-up of each serial).
    const int serial = FVideoQ.Serial();
    // A finished video stream ends the wait too; otherwise sound would be held for ever where no
    // further picture can come.
    return FPresentPictures.load() && HasVideo() &&
           (FShownSerial.load() != serial || FPrerolledSerial.load() != serial) && !VideoFinished();
}

// Clears this side's part of a step and pauses again when nothing is left. With picture and sound,
// 3 & 2 leaves 2 here, and the next audio frame makes 2 & 1 = 0 and pauses. If the audio frame
// comes first it leaves 1, and 1 & 2 = 0 pauses here. With no sound to come, 3 becomes 2 and then
// 0, so the picture alone ends the step.
void TAVPlayer::PictureShown()
{
    if (FStep.load() == 0 || FPaused.load())
        return;
    int step = FStep.load();
    if (HasVideo())
        step &= 2;
    // Without sound to come (none, or its end is played) the picture ends the step.
    if (!SoundToCome())
        step &= 1;
    FStep = step;
    if (step == 0)
        TogglePause();
}

void TAVPlayer::AudioFrameTaken()
{
    if (FStep.load() == 0 || FPaused.load())
        return;
    const int step = FStep.load() & 1;
    FStep = step;
    if (step == 0)
        TogglePause();
}

// --- Views ---

void TAVPlayer::RegisterView(IAVView* view)
{
    std::lock_guard g(FMutex);
    // A view registered twice is kept once, so it is not sized or cleared twice. It does get the
    // current size again, as a new view does when a size is already known.
    if (std::find(FViewList.begin(), FViewList.end(), view) == FViewList.end())
        FViewList.push_back(view);
    const int w = VideoWidth(), h = VideoHeight();
    if (w > 0 && h > 0)
        view->SetFrameSize(w, h);
}

// Stores the picture as tightly packed BGRA rows of 4 * width bytes. A size, pointer or stride
// that cannot be used empties the cover and sizes the views to 0 x 0.
void TAVPlayer::SetCoverImage(int width, int height, const uint8_t* bgra, int stride)
{
    if (width <= 0 || height <= 0 || !bgra || stride < 4 * width)
        width = height = 0;
    std::lock_guard g(FMutex);
    FCoverImage.resize(static_cast<size_t>(width) * height * 4);
    // Rows are copied one by one because the source may be padded: with a width of 100 and a
    // stride of 512, row 2 is read at byte 1024 and written at byte 800. The casts keep the
    // offsets from overflowing an int.
    for (int y = 0; y < height; y++)
        std::memcpy(FCoverImage.data() + static_cast<size_t>(y) * width * 4, bgra + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(width) * 4);
    cover_width_ = width;
    cover_height_ = height;
    for (IAVView* v : FViewList)
        v->SetFrameSize(width, height);
}

// Gives the frame to paint, turned into BGRA when RGB mode asks for it, or null when there is no
// picture or the conversion fails. The converted frame replaces the one in vp, so a second call
// for the same picture finds BGRA and returns it without converting.
AVFrame* TAVPlayer::PresentationPicture(TVideoFrame* vp)
{
    AVFrame* src = vp ? vp->bmp : nullptr;
    if (!src || !FRGBMode.load() || src->format == AV_PIX_FMT_BGRA)
        return src;
    if (!present_)
        present_ = MakeFrame();
    AVFrame* dst = present_.get();
    // A new buffer only when the size changes, or when the last one is
    // still held (a paint that did not happen).
    if (dst->width != src->width || dst->height != src->height || !dst->buf[0] || !av_frame_is_writable(dst)) {
        av_frame_unref(dst);
        dst->format = AV_PIX_FMT_BGRA;
        dst->width = src->width;
        dst->height = src->height;
        if (av_frame_get_buffer(dst, 0) < 0)
            return nullptr;
    }
    // The cached-context call takes over the old scaler: it returns it when the parameters match
    // and otherwise frees it and makes another. Hence the release before and the reset after,
    // which keep a freed context from being owned twice.
    SwsContext* sws = sws_getCachedContext(present_sws_.release(), src->width, src->height,
                                           static_cast<AVPixelFormat>(src->format), dst->width, dst->height,
                                           AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    present_sws_.reset(sws);
    if (!sws)
        return nullptr;
    // What the scale filter of the graph did before.
    SetRgbColorspace(sws, src);
    if (sws_scale(sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize) != src->height)
        return nullptr;
    av_frame_copy_props(dst, src);
    // The copied properties describe the YUV source. The pixels are now full-range RGB, and
    // leaving the old tags would have a later stage convert them once more.
    dst->colorspace = AVCOL_SPC_RGB;
    dst->color_range = AVCOL_RANGE_JPEG;
    // The clone shares the pixels by reference. While vp holds it, present_ is not writable, which
    // is how the next call knows it must not draw over a picture still in use.
    AVFrame* copy = av_frame_clone(dst);
    if (!copy)
        return nullptr;
    av_frame_free(&vp->bmp);
    vp->bmp = copy;
    return copy;
}

// Tells whether someone needs BGRA pixels: a display handler, or at least one view that cannot
// draw YUV itself. It is decided at each call, as views may come and go.
bool TAVPlayer::PresentsBgra()
{
    if (!FRGBMode.load())
        return false;
    if (OnVideoDisplay)
        return true;
    std::lock_guard g(FMutex);
    for (IAVView* v : FViewList)
        if (!v->DrawsYuv())
            return true;
    return false;
}

void TAVPlayer::CountPaint()
{
    const double now = ClockNow();
    if (FFrameNumber.load() == 0)
        FFPSTime = now;
    const int frames = ++FFrameNumber;
    // The rate is an average since the first paint, over whole seconds and never fewer than one,
    // so the first moments cannot divide by nearly zero. For example, 50 paints in 2.6 s give 50 /
    // 2 = 25. Teardown clears the count, which starts the timing anew.
    const double seconds = std::max(1.0, std::floor(now - FFPSTime));
    FFps = frames / seconds;
}

void TAVPlayer::UnRegisterView(IAVView* view)
{
    std::lock_guard g(FMutex);
    FViewList.erase(std::remove(FViewList.begin(), FViewList.end(), view), FViewList.end());
}

void TAVPlayer::NotifyViewsSize(int width, int height, bool clear)
{
    dispatcher_->runSync([&] {
        // While a close is under way only the 0 x 0 size gets through, so a picture size arriving
        // late cannot undo the one Teardown sent.
        if (FAbortRequest.load() && (width || height))
            return;
        std::lock_guard g(FMutex);
        for (IAVView* v : FViewList) {
            v->SetFrameSize(width, height);
            if (clear)
                v->ClearFrame(0xFF000000u);
        }
    });
}

// --- Programs and metadata ---

void TAVPlayer::SetProgramIndex(int value)
{
    if (!ic_view_.load())
        return;
    std::vector<int> streams;
    {
        std::lock_guard g(programs_lock_);
        if (value < 0 || value >= static_cast<int>(programs_.size()))
            return;
        streams = programs_[static_cast<size_t>(value)];
    }
    // A kind of stream the program does not contain stays -1 and is switched off. Where a program
    // has several of one kind, each match overwrites the last, so the final one is chosen.
    int v = -1, a = -1, s = -1;
    {
        std::lock_guard g(streams_lock_);
        // Turns a container stream index into a place in the list of its kind, which is what the
        // setters expect: index 3 in the list {0, 3, 5} gives 1, and an absent one gives -1.
        auto pos = [](const std::vector<int>& list, int index) {
            auto it = std::find(list.begin(), list.end(), index);
            return it == list.end() ? -1 : static_cast<int>(it - list.begin());
        };
        for (const int idx : streams) {
            if (pos(FVideoIdxList, idx) >= 0)
                v = pos(FVideoIdxList, idx);
            if (pos(FAudioIdxList, idx) >= 0)
                a = pos(FAudioIdxList, idx);
            if (pos(FSubtitleIdxList, idx) >= 0)
                s = pos(FSubtitleIdxList, idx);
        }
    }
    // Called after both locks are released, because the setters check their range through the
    // stream counts, which take streams_lock_ themselves.
    SetAudioStreamIndex(a);
    SetVideoStreamIndex(v);
    SetSubtitleStreamIndex(s);
}

// Gathers the container's entries first and then those of the streams in use. Without an open
// context the list becomes empty. The lines are built before props_lock_ is taken.
void TAVPlayer::FillMetadatas()
{
    std::vector<std::string> lines;
    if (AVFormatContext* ic = FIc.get()) {
        lines = DictionaryLines(ic->metadata);
        for (AVStream* st : {FVideoStream.load(), FAudioStream.load(), FSubtitleStream.load()}) {
            if (!st)
                continue;
            auto more = DictionaryLines(st->metadata);
            lines.insert(lines.end(), more.begin(), more.end());
        }
    }
    std::lock_guard g(props_lock_);
    FMetadatas = std::move(lines);
}

// --- State timer ---

namespace {
// The player whose state timer tick runs on this thread (its handlers).
thread_local const TAVPlayer* tls_in_tick = nullptr;
}  // namespace

void TAVPlayer::StartStateTimer()
{
    // Opened from a tick's handler (the next entry of a playlist): the timer
    // thread waits for that very handler, so it is kept running rather than
    // waited for and started again.
    if (tls_in_tick == this && state_timer_.joinable() && !state_timer_done_.load()) {
        // The close that came before this open asked the timer to stop. Withdrawing that before
        // the tick returns lets the loop carry on as if nothing had happened.
        std::lock_guard g(state_timer_lock_);
        state_timer_stop_ = false;
        return;
    }
    // A timer that was stopped from its own handler has ended but is still joinable. It must be
    // joined here, as assigning a new thread to a joinable std::thread terminates the process.
    if (state_timer_.joinable()) {
        WaitFor([this] { return state_timer_done_.load(); });
        state_timer_.join();
    }
    {
        std::lock_guard g(state_timer_lock_);
        state_timer_stop_ = false;
    }
    state_timer_done_ = false;
    state_timer_ = std::thread([this] {
        SetThreadName("vtl-state");
        std::unique_lock g(state_timer_lock_);
        while (!state_timer_stop_) {
            state_timer_cond_.wait_for(g, std::chrono::milliseconds(50));
            if (state_timer_stop_)
                break;
            // The lock is dropped while the tick runs, since the tick takes it itself and a
            // handler may call StopStateTimer, which needs it too.
            g.unlock();
            // The tick catches its handlers' failures; this frame catches
            // whatever else reaches the timer's thread, and the timer goes on.
            try {
                dispatcher_->runSync([this] { StateTimerTick(); });
            } catch (...) {
                ReportCurrentException(TPlayerThread::StateTimer);
            }
            g.lock();
        }
        state_timer_done_ = true;
        dispatcher_->wake();
    });
}

void TAVPlayer::StopStateTimer()
{
    {
        std::lock_guard g(state_timer_lock_);
        state_timer_stop_ = true;
    }
    state_timer_cond_.notify_all();
    // Called from a tick's handler, the timer thread waits for that very
    // handler: it ends by itself once the tick returns and is joined later.
    if (tls_in_tick == this || !state_timer_.joinable())
        return;
    WaitFor([this] { return state_timer_done_.load(); });
    state_timer_.join();
}

void TAVPlayer::StateTimerTick()
{
    {
        // A stop may have been asked for between the timer's own check and the moment the
        // dispatcher ran this tick.
        std::lock_guard g(state_timer_lock_);
        if (state_timer_stop_)
            return;
    }
    FaultPoint(TPlayerThread::StateTimer);
    // Takes the flag and clears it in one step, so one end of playback is reported once. If
    // playback is no longer running by now, the notice is dropped.
    const bool finished = FPlaybackFinished.exchange(false);
    if (finished && Playing()) {
        const int opens = FOpenCount.load();
        // The previous value is put back afterwards, since a handler may let the dispatcher run a
        // tick of another player on this same thread.
        const TAVPlayer* outer = tls_in_tick;
        tls_in_tick = this;
        try {
            DoPlaybackFinished();
        } catch (...) {
            // The handler's failure ends neither the timer nor the loop.
            ReportError(TPlayerThread::StateTimer,
                        "OnPlaybackFinished handler failed: " + [] {
                            try {
                                throw;
                            } catch (const std::exception& e) {
                                return std::string(e.what());
                            } catch (...) {
                                return std::string("unknown exception");
                            }
                        }());
        }
        tls_in_tick = outer;
        // Not when the handler opened another file.
        if (FLoop.load() && !FClosed.load() && opens == FOpenCount.load())
            SetPosition(0);
    }
}

// --- Interrupt callback ---

int TAVPlayer::InterruptCallback(void* opaque)
{
    return static_cast<TAVPlayer*>(opaque)->InterruptCheck();
}

// FFmpeg calls this while it blocks on input, and a result of 1 makes it give up. That happens
// when a close is requested or when the operation timed by FReadTime outlasts FTimeout seconds.
int TAVPlayer::InterruptCheck()
{
    // Slows the polling of a background open by 5 ms a call. OpenProcedure sets FBlockOpen when it
    // ends, so reads during playback are not delayed.
    if (!FBlockOpen.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (FAbortRequest.load())
        return 1;
    // Zero means that nothing is being timed. The value is loaded once, so a reset to 0 by another
    // thread between the test and the subtraction cannot look like an enormous delay.
    const int64_t started = FReadTime.load();
    if (started && av_gettime_relative() - started > static_cast<int64_t>(FTimeout.load()) * 1000000)
        return 1;
    return 0;
}

// --- Opening and closing ---

void TAVPlayer::OpenMovie(const std::string& movie, bool paused, bool block)
{
    EnsureRegistered();
    // Whatever an earlier (or failed) open left behind goes first.
    if (!FClosed.load() || Playing())
        CloseMovie();
    // An open thread that has finished, even one that failed, stays joinable until this point.
    if (FOpenThread.joinable()) {
        WaitFor([this] { return open_thread_done_.load(); });
        FOpenThread.join();
    }
    FOpenCount++;
    FClosed = false;
    // Teardown leaves the abort flag raised. It must be lowered before the open starts, or
    // InterruptCheck would break off the very first read.
    FAbortRequest = false;
    FPlaybackFinished = false;
    log_handler_failed_ = false;
    FMovie = movie;
    FInitPaused = paused;
    FBlockOpen = block;
    {
        std::lock_guard g(props_lock_);
        FLastErrorMessage.clear();
    }
    if (block) {
        try {
            OpenProcedure();
        } catch (...) {
            // OpenProcedure has already torn everything down by now, so the movie is marked
            // closed. A failed background open leaves FClosed false instead, and the next
            // OpenMovie runs CloseMovie first.
            FClosed = true;
            throw;
        }
    } else {
        open_thread_done_ = false;
        FOpenThread = std::thread([this] {
            SetThreadName("vtl-open");
            // The procedure reports a failed open through OnConnectionError;
            // this frame catches what escapes it (a throwing handler).
            try {
                OpenProcedure();
            } catch (...) {
                ReportCurrentException(TPlayerThread::Open);
            }
            FBlockOpen = true;
            open_thread_done_ = true;
            dispatcher_->wake();
        });
    }
    StartStateTimer();
}

void TAVPlayer::OpenProcedure()
{
    const bool blocking = FBlockOpen.load();
    try {
        {
            ScopedLogSink sink(this);
            if (!blocking)
                FaultPoint(TPlayerThread::Open);
            FFormat = nullptr;
            const std::string format = InputFormat();
            if (!Trim(format).empty())
                FFormat = av_find_input_format(format.c_str());
            StreamOpen();
            if (FInitPaused)
                Pause();
            DoStart();
        }
        // A paused open plays one step, so the first picture appears before the player rests.
        if (FInitPaused)
            StepForward();
    } catch (...) {
        std::string message = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        // A close that interrupted the open is not a connection error.
        const bool closing = FAbortRequest.load();
        {
            // Teardown raises FAbortRequest itself, so whether a close was under way had to be
            // read before this call.
            ScopedLogSink sink(this);
            Teardown();
        }
        // A blocking open tells its caller by throwing. A background open has no caller to throw
        // to and reports through OnConnectionError instead.
        if (blocking) {
            FBlockOpen = true;
            throw EAVError("Failed to open the file:" + message + " " + LastErrorMessage());
        }
        if (Trim(message).empty())
            message = "Failed to open the video";
        {
            std::lock_guard g(props_lock_);
            FLastErrorMessage = message;
        }
        if (!closing)
            DoConnectionError(message);
    }
    FBlockOpen = true;
}

void TAVPlayer::StreamOpen()
{
    // Both option sets are rebuilt at every open, so a removed option no longer applies.
    format_opts.reset();
    codec_opts.reset();
    ApplyOptionLines(Options(), format_opts, codec_opts);

    AVFormatContext* ic = avformat_alloc_context();
    if (!ic)
        throw EAVError("Out of memory");
    // The callback is set before the input is opened, so that connecting and probing can already
    // be interrupted or time out.
    ic->interrupt_callback.callback = &TAVPlayer::InterruptCallback;
    ic->interrupt_callback.opaque = this;
    bool scan_all_pmts_set = false;
    {
        // The dictionary calls may replace the pointer they are given, so the raw pointer is taken
        // out of its owner, passed around and handed back once opening is over.
        AVDictionary* d = format_opts.release();
        if (!av_dict_get(d, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
            av_dict_set(&d, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
            scan_all_pmts_set = true;
        }
        // The read time-out covers the opening too: a server that accepts
        // and sends nothing must not hang the open.
        FReadTime = av_gettime_relative();
        // A file, a URL, or an input registered by name ("vantelo-input:<name>").
        int ret = OpenFormatInput(&ic, FMovie, FFormat, &d);
        FReadTime = 0;
        format_opts.reset(d);
        if (ret != 0) {
            Log(AV_LOG_ERROR, AVErrorText(ret));
            throw EAVError(Format("Can not open file %s with error!", FMovie.c_str()), ret);
        }
    }
    FIc.reset(ic);
    // The option is taken out again only if it was added here. Demuxers that do not know it leave
    // it in the dictionary, and the check below would then reject an option the user never gave.
    if (scan_all_pmts_set) {
        AVDictionary* d = format_opts.release();
        av_dict_set(&d, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
        format_opts.reset(d);
    }
    // Entries still present were used by neither the demuxer nor the protocol. The first one is
    // named and the open fails, so a misspelt option does not pass unnoticed.
    if (const AVDictionaryEntry* e = av_dict_get(format_opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        throw EAVError(Format("Option %s not found!", e->key));

    av_format_inject_global_side_data(ic);
    {
        // There is one dictionary for each stream found so far. FFmpeg may change the pointers in
        // the array, so they are released from their owners and freed by hand, before the result
        // is tested, so that a failure does not leak them.
        auto per_stream = SetupFindStreamInfoOptions(ic, codec_opts.get());
        std::vector<AVDictionary*> raw;
        for (auto& d : per_stream)
            raw.push_back(d.release());
        FReadTime = av_gettime_relative();
        const int ret = avformat_find_stream_info(ic, raw.empty() ? nullptr : raw.data());
        FReadTime = 0;
        for (auto* d : raw)
            av_dict_free(&d);
        if (ret < 0)
            throw EAVError("Failed to initialize Video!", ret);
    }
    // Probing may have read a short input to its end; the mark is cleared so that it is not taken
    // for the end of playback.
    if (ic->pb)
        ic->pb->eof_reached = 0;
    max_frame_duration = 10.0;
    ic_start_time_ = ic->start_time;
    ic_streamed_ = ic->pb && !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL);
    {
        // Only an I/O context the libraries opened has a class whose child is
        // the protocol; one made by the application (avio_alloc_context) has
        // none, and nothing is searched in it.
        const char* protocol = ic->pb && ic->url ? avio_find_protocol_name(ic->url) : nullptr;
        icy_capable_ = ic->pb && av_opt_find(ic->pb, "icy_metadata_packet", nullptr, 0, AV_OPT_SEARCH_CHILDREN);
        std::lock_guard g(props_lock_);
        protocol_name_ = protocol ? protocol : "";
        icy_packet_.clear();
        icy_headers_.clear();
    }
    ReadIcyMetadata(ic);
    SnapshotPrograms(ic);

    const int64_t start_time = FStartTime.load();
    // An exact start: from the key frame at or before it, the decoders
    // dropping what comes before (set once their queues have started).
    bool exact_start = false;
    int64_t start_ts = 0;
    if (start_time != AV_NOPTS_VALUE) {
        // The start time counts from the container's own start: 5 s into a file that begins at 1.4
        // s gives 6400000.
        start_ts = start_time;
        if (ic->start_time != AV_NOPTS_VALUE)
            start_ts += ic->start_time;
        // The upper limit equals the target, so the seek cannot land behind it. If it fails, or
        // exactness is not wanted, the seek below may also land after the target.
        exact_start = FSeekMode.load() == smExact &&
                      avformat_seek_file(ic, -1, INT64_MIN, start_ts, start_ts, 0) >= 0;
        if (!exact_start)
            avformat_seek_file(ic, -1, INT64_MIN, start_ts, INT64_MAX, 0);
    }

    const char* fmt_name = ic->iformat ? ic->iformat->name : "";
    FIsRealTime = !strcasecmp(fmt_name, "rtp") || !strcasecmp(fmt_name, "rtsp") || !strcasecmp(fmt_name, "sdp") ||
                  (ic->pb && ic->url && (!strncasecmp(ic->url, "rtp:", 4) || !strncasecmp(ic->url, "udp:", 4)));

    int st_video = -1, st_audio = -1, st_sub = -1;
    if (!FDisableVideo.load())
        st_video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The video stream is given as the related one, so FFmpeg prefers sound from the same program.
    // Subtitles are matched to the sound, or to the video when there is none.
    if (!FDisableAudio.load())
        st_audio = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, st_video, nullptr, 0);
    if (!FDisableSubtitle.load() && !FDisableVideo.load())
        st_sub = av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, st_audio >= 0 ? st_audio : st_video,
                                     nullptr, 0);
    int sel_video = -1, sel_audio = -1, sel_sub = -1;
    {
        std::lock_guard g(streams_lock_);
        FVideoIdxList.clear();
        FAudioIdxList.clear();
        FSubtitleIdxList.clear();
        FVideoPropList.clear();
        FAudioPropList.clear();
        FSubtitlePropList.clear();
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            AVStream* st = ic->streams[i];
            st->discard = AVDISCARD_ALL;
            const int idx = static_cast<int>(i);
            switch (st->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                if (FDisableVideo.load())
                    break;
                FVideoPropList.emplace_back(st);
                FVideoIdxList.push_back(idx);
                // The selection is the place in the list of its kind, not the container index:
                // with streams video 0, audio 1 and audio 2, a best audio of 2 gives sel_audio =
                // 1.
                if (idx == st_video)
                    sel_video = static_cast<int>(FVideoIdxList.size()) - 1;
                break;
            case AVMEDIA_TYPE_AUDIO:
                if (FDisableAudio.load())
                    break;
                FAudioPropList.emplace_back(st);
                FAudioIdxList.push_back(idx);
                if (idx == st_audio)
                    sel_audio = static_cast<int>(FAudioIdxList.size()) - 1;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                FSubtitlePropList.emplace_back(st);
                FSubtitleIdxList.push_back(idx);
                if (idx == st_sub)
                    sel_sub = static_cast<int>(FSubtitleIdxList.size()) - 1;
                break;
            default:
                break;
            }
        }
    }
    if (sel_video < 0 && sel_audio < 0)
        throw EAVError("Could not open codecs");
    // From here on Seek and SetProgramIndex accept calls, and Teardown knows that the views may
    // have to be reset. An open that failed earlier never gets this far.
    ic_view_ = ic;

    FVideoStreamIndex = sel_video;
    if (sel_video < 0) {
        // Subtitles are drawn on pictures, so without a video stream none is selected.
        sel_sub = -1;
    } else if (!OpenVideoComponent()) {
        DropStream(AVMEDIA_TYPE_VIDEO);
    }
    FAudioStreamIndex = sel_audio;
    if (sel_audio >= 0 && !OpenAudioComponent())
        DropStream(AVMEDIA_TYPE_AUDIO);
    FSubtitleStreamIndex = sel_sub;
    if (sel_sub >= 0 && !OpenSubtitleComponent())
        DropStream(AVMEDIA_TYPE_SUBTITLE);
    // The streams just opened already match the indexes, so no change may be left pending for the
    // read thread.
    FVideoStreamChanged = false;
    FAudioStreamChanged = false;
    FSubtitleStreamChanged = false;
    {
        std::lock_guard g(exact_lock_);
        exact_ = {};
        if (exact_start) {
            // Opening the components is what fixes these serials, so they are read after it. A
            // stream that is not open gets -1, which matches no serial.
            exact_.video_serial = HasVideo() ? FVideoQ.Serial() : -1;
            exact_.audio_serial = HasAudio() ? FAudioQ.Serial() : -1;
            exact_.seconds = start_ts / 1000000.0;
            // The decoder compares in the stream's own units: 6400000 microseconds in a 1/90000
            // time base become 576000.
            if (AVStream* vs = FVideoStream.load(); vs && viddec)
                viddec->set_skip_before(FVideoQ.Serial(), av_rescale_q(start_ts, AV_TIME_BASE_Q, vs->time_base));
        }
    }

    FillMetadatas();
    // Every view takes the cover image's size (0 x 0 without one); the video
    // filters size them to the picture once it comes.
    int cover_w, cover_h;
    {
        // The size is copied and the lock released first, because NotifyViewsSize takes FMutex
        // again when it runs.
        std::lock_guard g(FMutex);
        cover_w = cover_width_;
        cover_h = cover_height_;
    }
    NotifyViewsSize(cover_w, cover_h, false);

    // The video and audio clocks watch their packet queue's serial and so notice when a restart
    // has made them stale. The external clock belongs to no queue and has none to watch.
    vidclk.init(FVideoQ.SerialPtr());
    audclk.init(FAudioQ.SerialPtr());
    extclk.init(nullptr);
    // A paused open is paused before its threads start: a loaded machine may
    // otherwise run the refresh thread through several pictures first.
    if (FInitPaused)
        Pause();

    // The read thread measures the play range against the duration: set it first.
    const int64_t start = FStartTime.load() != AV_NOPTS_VALUE ? FStartTime.load() : 0;
    const int64_t end = FEndTime.load() != AV_NOPTS_VALUE ? FEndTime.load() : ic->duration;
    FInfinite = ic->duration == AV_NOPTS_VALUE;
    // The no-timestamp value is the most negative integer: subtract in
    // floating point so nothing overflows.
    FDuration = (static_cast<double>(end) - static_cast<double>(start)) / 1000000.0;

    // A close that came in while opening must not find new threads running.
    if (FAbortRequest.load())
        throw EAVError("Failed to open the video");
    // Raised before the thread exists, so Playing is already true when the open returns, even if
    // the thread has not run yet.
    read_thread_alive_ = true;
    if (FPresentPictures.load())
        FRefreshThread = std::make_unique<TAVRefreshThread>(this);
    FReadThread = std::make_unique<TAVReadThread>(this);
}

// Stops and frees everything an open created, whether it finished or failed halfway. The order
// matters: the threads that use the decoders and queues end first, then the decoders, then the
// queued data, and the format context goes last because the streams belong to it.
void TAVPlayer::Teardown()
{
    FAbortRequest = true;
    WakeReader();
    if (FReadThread) {
        WaitFor([this] { return FReadThread->Done(); });
        FReadThread->Join();
        FReadThread.reset();
    }
    if (FRefreshThread) {
        WaitFor([this] { return FRefreshThread->Done(); });
        FRefreshThread->Join();
        FRefreshThread.reset();
    }
    read_thread_alive_ = false;
    // Decoder threads wait in Get without a time-out. Aborting the queues wakes them, so the
    // components closed next are not left waiting for a thread that sleeps.
    FVideoQ.Abort();
    FAudioQ.Abort();
    FSubtitleQ.Abort();
    CloseVideoComponent();
    CloseAudioComponent();
    CloseSubtitleComponent();
    FVideoQ.Flush();
    FAudioQ.Flush();
    FSubtitleQ.Flush();
    if (ic_view_.load())
        NotifyViewsSize(0, 0, false);
    pictq->Clear();
    sampq->Clear();
    subpq->Clear();
    {
        std::lock_guard g(streams_lock_);
        FVideoIdxList.clear();
        FAudioIdxList.clear();
        FSubtitleIdxList.clear();
        FVideoPropList.clear();
        FAudioPropList.clear();
        FSubtitlePropList.clear();
    }
    FVideoStreamIndex = -1;
    FAudioStreamIndex = -1;
    FSubtitleStreamIndex = -1;
    video_graph.reset();
    agraph.reset();
    {
        // Contexts of decoders retired during playback were kept for callers still reading them;
        // their pointers end here.
        std::lock_guard g(decoders_lock_);
        retired_contexts_.clear();
    }
    filter_out_width_ = 0;
    filter_out_height_ = 0;
    format_opts.reset();
    // The view is cleared before the context is freed, so Seek and SetProgramIndex turn away calls
    // from this point.
    ic_view_ = nullptr;
    FIc.reset();
    SnapshotPrograms(nullptr);
    icy_capable_ = false;
    {
        std::lock_guard g(props_lock_);
        protocol_name_.clear();
        icy_packet_.clear();
        icy_headers_.clear();
    }
    seek_req_.Done();
    seek_position_ = NAN;
    seek_serial_ = -1;
    {
        std::lock_guard g(exact_lock_);
        exact_ = {};
    }
    exact_held_.reset();
    exact_held_serial_ = -1;
    FStep = 0;
    FPaused = false;
    FFps = 0;
    FFrameNumber = 0;
    // Queue serials carry on into the next file, so these go to -1, which no started queue has;
    // otherwise an old value could pass for a picture already shown.
    FShownSerial = -1;
    FPrerolledSerial = -1;
}

void TAVPlayer::CloseMovie()
{
    // The exchange lets one caller through, so a second or simultaneous close returns at once.
    if (FClosed.exchange(true))
        return;
    ScopedLogSink sink(this);
    // The flag is raised before any waiting, so a blocked open or read is interrupted instead of
    // being waited out.
    FAbortRequest = true;
    WakeReader();
    StopStateTimer();
    // The open thread goes first: it may still be starting the others.
    if (FOpenThread.joinable()) {
        WaitFor([this] { return open_thread_done_.load(); });
        FOpenThread.join();
    }
    Teardown();
}

}  // namespace vantelo
