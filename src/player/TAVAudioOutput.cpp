#include "player/TAVAudioOutput.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"

namespace vantelo {

namespace {
constexpr int kRates[] = {44100, 48000, 96000, 192000};
constexpr int kChunkFrames = 1024;
constexpr double kPictureWait = 1.0;    // seconds
constexpr double kMaxStartSkip = 0.1;  // seconds
// Following another master clock: the share of the smoothed audio/master
// difference made up at each frame, and the difference left alone.
constexpr double kSyncGain = 0.5;
constexpr double kSyncDeadBand = 0.0005;  // seconds
// Sound this far behind the master is cut short at once.
constexpr double kSyncJump = 0.010;  // seconds

// Process-wide mixer state, shared by every player.
struct Mixer {
    std::mutex setup;          // Open/Close of channels
    std::mutex mixer_mutex;    // "MixerMutex": serialises the effects of all players
    bool sdl_ready = false;    // setup
    int rate_index = -1;       // setup
    std::atomic<int> opened_rate{0};  // written under setup, read anywhere
    int users = 0;             // setup
    // Bytes of the device buffer SDL actually obtained, learned from the
    // post-mix hook (the mixer does not report it); 0 until the first buffer.
    std::atomic<int> device_bytes{0};
    // Counts device buffers; an effect seeing a new value starts a new buffer.
    std::atomic<uint64_t> generation{0};
};

Mixer& TheMixer()
{
    static Mixer* m = new Mixer;  // never destroyed: the device thread may still run at exit
    return *m;
}

void Effect(int, void* stream, int len, void* udata)
{
    std::lock_guard g(TheMixer().mixer_mutex);
    // The outermost frame of the device's thread in this player's hands:
    // nothing may unwind into the mixer.
    try {
        static_cast<TAVAudioOutput*>(udata)->Callback(static_cast<uint8_t*>(stream), len);
    } catch (...) {
        std::memset(stream, 0, static_cast<size_t>(len));
        static_cast<TAVAudioOutput*>(udata)->CallbackFailed();
    }
}

void EffectDone(int, void*) {}

// Runs once per device buffer, after every channel was mixed into it.
void PostMix(void*, Uint8*, int len)
{
    TheMixer().device_bytes.store(len);
    TheMixer().generation.fetch_add(1);
}

bool OpenMixerAt(int rate)
{
    return Mix_OpenAudio(rate, AUDIO_S16SYS, 2, kChunkFrames) >= 0;
}

// Opens the device at the first rate it takes; a machine without a sound
// device falls back to SDL's dummy driver so pictures still play.
void OpenMixer(Mixer& m)
{
    if (!m.sdl_ready) {
        if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO) != 0)
            throw EAVError("Could not init SDL");
        m.sdl_ready = true;
    }
    auto try_rates = [&] {
        if (m.rate_index >= 0)
            return OpenMixerAt(kRates[m.rate_index]);
        for (int i = 0; i < 4; i++) {
            if (OpenMixerAt(kRates[i])) {
                m.rate_index = i;
                return true;
            }
        }
        return false;
    };
    if (!try_rates()) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !try_rates())
            throw EAVError(Format("SDL_OpenAudio:%s", SDL_GetError()));
    }
    int freq = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&freq, &format, &channels);
    m.opened_rate = freq;
    Mix_SetPostMix(&PostMix, nullptr);
}
}  // namespace

// Lock-free: effects may ask while a channel is being opened under `setup`.
int TAVAudioOutput::MixerRate()
{
    return TheMixer().opened_rate.load();
}

int TAVAudioOutput::DeviceBufferBytes()
{
    return TheMixer().device_bytes.load();
}

TAVAudioOutput::TAVAudioOutput() = default;

TAVAudioOutput::~TAVAudioOutput()
{
    try {
        Close();
    } catch (...) {
    }
}

void TAVAudioOutput::Open(TAVPlayer& player, TAudioParams& target)
{
    Mixer& m = TheMixer();
    std::lock_guard g(m.setup);
    player_ = &player;
    diff_avg_coef_ = std::exp(std::log(0.01) / 20);
    std::memset(chunk_buffer_, 0, sizeof chunk_buffer_);
    // The mixer opens with the first channel and stays open for later players.
    if (!Mix_QuerySpec(nullptr, nullptr, nullptr))
        OpenMixer(m);
    chunk_ = Mix_QuickLoad_RAW(chunk_buffer_, sizeof chunk_buffer_);
    if (!chunk_)
        throw EAVError(Format("no chunk movie avaiable:%s", SDL_GetError()));
    channel_ = Mix_PlayChannel(-1, chunk_, -1);
    if (channel_ < 0) {
        Mix_FreeChunk(chunk_);
        chunk_ = nullptr;
        throw EAVError("no free channel available");
    }
    // Fresh state before the first effect call.
    {
        std::lock_guard mg(m.mixer_mutex);
        swr_.reset();
        src_ = TAudioParams{};
        buf_ = nullptr;
        buf_size_ = buf_index_ = 0;
        audio_clock_ = NAN;
        audio_clock_serial_ = -1;
        hold_serial_ = -1;
        start_serial_ = -1;
        last_diff_ = 0;
        late_skip_ = 0;
        align_pending_ = false;
        failure_reported_ = false;
        diff_cum_ = 0;
        diff_avg_count_ = 0;
        tgt_.freq = m.opened_rate;
        av_channel_layout_uninit(&tgt_.ch_layout);
        av_channel_layout_default(&tgt_.ch_layout, 2);
        tgt_.fmt = AV_SAMPLE_FMT_S16;
        tgt_.frame_size = av_samples_get_buffer_size(nullptr, 2, 1, AV_SAMPLE_FMT_S16, 1);
        tgt_.bytes_per_sec = av_samples_get_buffer_size(nullptr, 2, tgt_.freq, AV_SAMPLE_FMT_S16, 1);
        if (tgt_.frame_size <= 0 || tgt_.bytes_per_sec <= 0)
            throw EAVError("av_samples_get_buffer_size failed");
        // Until the device reports its buffer, assume the size asked for.
        hw_buf_size_ = m.device_bytes.load() > 0 ? m.device_bytes.load() : kChunkFrames * tgt_.frame_size;
        seen_generation_ = ~uint64_t(0);
        device_offset_ = 0;
        src_.freq = tgt_.freq;
        av_channel_layout_copy(&src_.ch_layout, &tgt_.ch_layout);
        src_.fmt = tgt_.fmt;
    }
    if (!Mix_RegisterEffect(channel_, &Effect, &EffectDone, this)) {
        Mix_HaltChannel(channel_);
        channel_ = -1;
        Mix_FreeChunk(chunk_);
        chunk_ = nullptr;
        throw EAVError(Format("no free channel available"));
    }
    m.users++;
    target.freq = tgt_.freq;
    av_channel_layout_uninit(&target.ch_layout);
    av_channel_layout_copy(&target.ch_layout, &tgt_.ch_layout);
    target.fmt = tgt_.fmt;
    target.frame_size = tgt_.frame_size;
    target.bytes_per_sec = tgt_.bytes_per_sec;
}

void TAVAudioOutput::Close()
{
    Mixer& m = TheMixer();
    std::lock_guard g(m.setup);
    std::string error;
    if (channel_ >= 0) {
        // Takes the device lock: MixerMutex must not be held here.
        if (!Mix_UnregisterEffect(channel_, &Effect))
            error = Format("Can not unregister audio mixer:%s", SDL_GetError());
        Mix_HaltChannel(channel_);
        channel_ = -1;
        m.users--;
    }
    if (chunk_) {
        Mix_FreeChunk(chunk_);
        chunk_ = nullptr;
    }
    swr_.reset();
    player_ = nullptr;
    if (!error.empty())
        throw EAVError(error);
}

void TAVAudioOutput::CallbackFailed() noexcept
{
    // Said once per open: a handler that throws at every buffer would
    // otherwise report a hundred times a second.
    if (failure_reported_ || !player_)
        return;
    failure_reported_ = true;
    player_->ReportCurrentException(TAVPlayer::TPlayerThread::AudioDevice);
}

void TAVAudioOutput::PauseDevice(bool pause)
{
    std::lock_guard g(TheMixer().setup);
    if (channel_ < 0)
        return;
    if (pause)
        Mix_Pause(channel_);
    else
        Mix_Resume(channel_);
}

int TAVAudioOutput::SynchronizedSamples(int nb_samples, double start, double heard_at, double& skip)
{
    skip = 0;
    if (player_->MasterSyncType() == clAudio)
        return nb_samples;
    // Compared when the sound is heard: an external clock that waits for a
    // late device reads, until then, ahead of the sound's line.
    const double diff = start - player_->MasterClockAt(heard_at);
    if (std::isnan(diff) || std::fabs(diff) >= 10.0) {
        diff_avg_count_ = 0;
        diff_cum_ = 0;
        return nb_samples;
    }
    // The sound fell behind at once (the device's thread was held up, a
    // queue-less driver never makes that up): the samples it is late by are
    // left out now, rather than caught up over a quarter of a second.
    // (Twice in a row: one odd reading of the master does not cut sound.)
    const bool jumped = diff <= -kSyncJump && last_diff_ <= -kSyncJump && diff_avg_count_ >= 20;
    last_diff_ = diff;
    if (jumped) {
        skip = -diff;
        diff_cum_ = 0;
        last_diff_ = 0;
        return nb_samples;
    }
    diff_cum_ = diff + diff_avg_coef_ * diff_cum_;
    if (diff_avg_count_ < 20) {
        diff_avg_count_++;
        return nb_samples;
    }
    // Corrected continuously, by half the smoothed difference at each frame,
    // rather than once it passes a device buffer: a device that runs fast or
    // slow is followed within a millisecond or two. A difference under half a
    // millisecond leaves the sound untouched (no resampling while in step).
    const double avg = diff_cum_ * (1.0 - diff_avg_coef_);
    if (std::fabs(avg) < kSyncDeadBand)
        return nb_samples;
    int wanted = nb_samples + static_cast<int>(std::lround(kSyncGain * avg * src_.freq));
    const int min = nb_samples * 90 / 100;
    const int max = nb_samples * 110 / 100;
    return wanted < min ? min : (wanted > max ? max : wanted);
}

void TAVAudioOutput::CatchUpLateBuffer(double queued)
{
    // A device buffer that starts late (its thread was held up) plays all the
    // sound after it late by as much: SDL's disk and dummy drivers never make
    // that up, and a sound server with the one device buffer SDL asks of it
    // has run dry meanwhile. Read on the line this buffer will set (the last
    // buffer's line stops at the sound handed over), one reading is enough,
    // where the catch-up frame by frame waits for a second.
    if (!buf_is_sound_ || diff_avg_count_ < 20 || std::isnan(audio_clock_) ||
        player_->MasterSyncType() == clAudio || player_->Paused())
        return;
    const int left = buf_size_ - buf_index_;
    const double next = audio_clock_ - static_cast<double>(left) / tgt_.bytes_per_sec;
    const double diff = next - player_->MasterClockAt(buffer_time_ + queued);
    if (std::isnan(diff) || diff > -kSyncJump || diff <= -10.0)
        return;
    diff_cum_ = 0;
    last_diff_ = 0;
    if (player_->MasterSyncType() == clExternal) {
        // The external clock is the player's own, and it waits for the sound
        // instead, from the sound not yet heard: pictures whose sound was
        // heard in time keep their time, the later ones wait with the sound
        // (a stall of the whole process holds both), and nothing is cut.
        player_->extclk.wait_at(next, buffer_time_ + queued);
        return;
    }
    // The video clock runs with the pictures: the lateness is cut, from the
    // sound left over from the last frame and then from the next.
    const int bytes = std::min(left, static_cast<int>(-diff * tgt_.freq) * tgt_.frame_size);
    buf_index_ += bytes;
    late_skip_ = -diff - static_cast<double>(bytes) / tgt_.bytes_per_sec;
}

int TAVAudioOutput::DecodeNextPiece(double play_at)
{
    TAVPlayer& p = *player_;
    if (p.Paused())
        return -1;
    // The first sound after an open or a seek starts where the picture is,
    // whether or not it had to wait for the picture.
    if (const int serial = p.AudioPacketQueue().Serial(); serial != start_serial_) {
        start_serial_ = serial;
        late_skip_ = 0;
        last_diff_ = diff_cum_ = 0;
        diff_avg_count_ = 0;
        align_pending_ = true;
        align_to_ = NAN;
    }
    // Silence until the first picture is up, for at most kPictureWait, so a
    // video that never arrives cannot mute the sound.
    if (p.AudioWaitsForPicture()) {
        const int serial = p.AudioPacketQueue().Serial();
        const double now = av_gettime_relative() / 1000000.0;
        if (hold_serial_ != serial) {
            hold_serial_ = serial;
            hold_since_ = now;
        }
        if (now - hold_since_ < kPictureWait) {
            align_pending_ = true;
            align_to_ = NAN;
            return -1;
        }
        align_pending_ = false;  // no picture to start with
    }
    TFrameQueue* q = p.SampleQueue();
    TVideoFrame* af;
    double skip = 0;  // seconds at the start of this frame not to play
    for (;;) {
        do {
            af = q->peek_readable(false);
            if (!af)
                return -1;
            q->next();
            p.AudioFrameTaken();
        } while (af->serial != p.AudioPacketQueue().Serial());
        if (!align_pending_ || std::isnan(af->pts))
            break;
        // The sound starts where the picture will be when it is heard, so the
        // time it took to reach the device is not a lasting offset. Only that
        // latency is skipped: sound that starts before the picture in the
        // file still plays.
        if (std::isnan(align_to_)) {
            const double video = p.vidclk.get();
            if (std::isnan(video)) {
                align_pending_ = false;
                break;
            }
            const double now = av_gettime_relative() / 1000000.0;
            align_to_ = std::min(video + (play_at - now), af->pts + kMaxStartSkip);
        }
        if (af->pts + static_cast<double>(af->frame->nb_samples) / af->frame->sample_rate <= align_to_)
            continue;  // wholly before the picture
        skip = align_to_ - af->pts;
        align_pending_ = false;
        break;
    }

    // After next() the frame stays in its slot (keep_last) until the next one.
    AVFrame* f = af->frame;
    const int data_size = av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples,
                                                     static_cast<AVSampleFormat>(f->format), 1);
    // The sound read where this frame will start it (its first sample heard
    // at play_at), not on the last buffer's line: after a late buffer that
    // line stops at the sound handed over and would read behind.
    const double frame_seconds = static_cast<double>(f->nb_samples) / f->sample_rate;
    const double start = af->pts + std::max(skip, std::min(late_skip_, frame_seconds));
    double behind = 0;
    const int wanted = SynchronizedSamples(f->nb_samples, start, play_at, behind);
    skip = std::max(skip, std::min(std::max(behind, late_skip_), frame_seconds));
    late_skip_ = std::max(0.0, late_skip_ - frame_seconds);
    if (f->format != src_.fmt || av_channel_layout_compare(&f->ch_layout, &src_.ch_layout) != 0 ||
        f->sample_rate != src_.freq || (wanted != f->nb_samples && !swr_)) {
        swr_.reset();
        SwrContext* s = nullptr;
        if (swr_alloc_set_opts2(&s, &tgt_.ch_layout, static_cast<AVSampleFormat>(tgt_.fmt), tgt_.freq,
                                &f->ch_layout, static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(s) < 0) {
            swr_free(&s);
            return -1;
        }
        swr_.reset(s);
        av_channel_layout_uninit(&src_.ch_layout);
        av_channel_layout_copy(&src_.ch_layout, &f->ch_layout);
        src_.freq = f->sample_rate;
        src_.fmt = f->format;
    }
    int size;
    if (swr_) {
        const int out_count = static_cast<int>(static_cast<int64_t>(wanted) * tgt_.freq / f->sample_rate + 256);
        const int out_size = av_samples_get_buffer_size(nullptr, tgt_.ch_layout.nb_channels, out_count,
                                                        static_cast<AVSampleFormat>(tgt_.fmt), 0);
        if (out_size < 0)
            return -1;
        if (wanted != f->nb_samples &&
            swr_set_compensation(swr_.get(), (wanted - f->nb_samples) * tgt_.freq / f->sample_rate,
                                 wanted * tgt_.freq / f->sample_rate) < 0)
            return -1;
        if (static_cast<int>(buf1_.size()) < out_size)
            buf1_.resize(out_size);
        uint8_t* out = buf1_.data();
        const int converted =
            swr_convert(swr_.get(), &out, out_count, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (converted < 0)
            return -1;
        if (converted == out_count && swr_init(swr_.get()) < 0)
            swr_.reset();
        buf_ = buf1_.data();
        size = converted * tgt_.ch_layout.nb_channels * av_get_bytes_per_sample(static_cast<AVSampleFormat>(tgt_.fmt));
    } else {
        buf_ = f->data[0];
        size = data_size;
    }
    if (skip > 0) {
        const int bytes = std::min(size, static_cast<int>(skip * tgt_.freq) * tgt_.frame_size);
        buf_ += bytes;
        size -= bytes;
    }
    audio_clock_ = std::isnan(af->pts) ? NAN : af->pts + static_cast<double>(f->nb_samples) / f->sample_rate;
    audio_clock_serial_ = af->serial;
    return size;
}

void TAVAudioOutput::Callback(uint8_t* stream, int len)
{
    Mixer& m = TheMixer();
    // The mixer hands the channel's share of one device buffer in pieces; the
    // first piece of a new buffer starts it at the current time.
    const uint64_t gen = m.generation.load();
    // One turn of the device's thread: a new buffer (a test holds it up here,
    // as a busy machine would, before the buffer's time is taken).
    if (gen != seen_generation_ && player_)
        player_->FaultPoint(TAVPlayer::TPlayerThread::AudioDevice);
    const int64_t now = av_gettime_relative();
    const bool new_buffer = gen != seen_generation_;
    if (new_buffer) {
        seen_generation_ = gen;
        device_offset_ = 0;
        buffer_time_ = now / 1000000.0;
        if (const int obtained = m.device_bytes.load(); obtained > 0 && obtained != hw_buf_size_) {
            hw_buf_size_ = obtained;
        }
    }
    if (!player_ || player_->AudioStreamChanging()) {
        std::memset(stream, 0, len);
        device_offset_ += len;
        return;
    }
    TAVPlayer& p = *player_;
    callback_time_ = now;
    // Seconds between the start of this device buffer and the moment its
    // first byte is heard: the device buffer SDL obtained, counted once and
    // for every driver, as bench/playback/README.md defines the moment a
    // sample is heard.
    const double queued = static_cast<double>(hw_buf_size_) / tgt_.bytes_per_sec;
    if (new_buffer)
        CatchUpLateBuffer(queued);
    const double volume = p.Volume();
    while (len > 0) {
        if (buf_index_ >= buf_size_) {
            const int size =
                DecodeNextPiece(buffer_time_ + queued + static_cast<double>(device_offset_) / tgt_.bytes_per_sec);
            if (size < 0) {
                buf_ = silence_;
                buf_size_ = tgt_.frame_size * (static_cast<int>(sizeof silence_) / tgt_.frame_size);
                buf_is_sound_ = false;
            } else {
                buf_size_ = size;
                buf_is_sound_ = true;
            }
            buf_index_ = 0;
        }
        const int n = std::min(len, buf_size_ - buf_index_);
        if (n == 0)
            continue;  // a frame cut away whole
        if (buf_is_sound_ && p.OnAudioBuffer)
            p.OnAudioBuffer(&p, buf_ + buf_index_, n);
        if (volume != 1.0) {
            std::memset(stream, 0, n);
            SDL_MixAudioFormat(stream, buf_ + buf_index_, AUDIO_S16SYS, n,
                               static_cast<int>(std::nearbyint(volume * SDL_MIX_MAXVOLUME)));
        } else {
            std::memcpy(stream, buf_ + buf_index_, n);
        }
        if (buf_is_sound_ && OnSoundPlayed && !std::isnan(audio_clock_)) {
            const double media = audio_clock_ - static_cast<double>(buf_size_ - buf_index_) / tgt_.bytes_per_sec;
            OnSoundPlayed(stream, n, media, buffer_time_ + static_cast<double>(device_offset_) / tgt_.bytes_per_sec);
        }
        stream += n;
        buf_index_ += n;
        device_offset_ += n;
        len -= n;
    }
    // Only decoded sound counts: a silent piece is not waiting to be played.
    write_buf_size_ = buf_is_sound_ ? buf_size_ - buf_index_ : 0;
    if (!std::isnan(audio_clock_)) {
        // The last byte handed out plays `device_offset_` bytes after the
        // buffer started, plus the device's own queue.
        const double played_at = buffer_time_ + queued + static_cast<double>(device_offset_) / tgt_.bytes_per_sec;
        const double end = audio_clock_ - static_cast<double>(write_buf_size_) / tgt_.bytes_per_sec;
        p.audclk.set_heard(end - (played_at - buffer_time_), audio_clock_serial_, buffer_time_, end);
        p.extclk.sync_to_slave(p.audclk);
    }
}

}  // namespace vantelo
