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

// Process-wide mixer state, shared by every player.
struct Mixer {
    std::mutex setup;          // Open/Close of channels
    std::mutex mixer_mutex;    // "MixerMutex": serialises the effects of all players
    bool sdl_ready = false;    // setup
    int rate_index = -1;       // setup
    int opened_rate = 0;       // setup
    int opened_frames = 0;     // setup: device buffer in sample frames
    int users = 0;             // setup
};

Mixer& TheMixer()
{
    static Mixer* m = new Mixer;  // never destroyed: the device thread may still run at exit
    return *m;
}

void Effect(int, void* stream, int len, void* udata)
{
    std::lock_guard g(TheMixer().mixer_mutex);
    static_cast<TAVAudioOutput*>(udata)->Callback(static_cast<uint8_t*>(stream), len);
}

void EffectDone(int, void*) {}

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
    m.opened_frames = kChunkFrames;
}
}  // namespace

int TAVAudioOutput::MixerRate()
{
    std::lock_guard g(TheMixer().setup);
    return TheMixer().opened_rate;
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
        // The latency the clock allows for is the buffer SDL actually uses.
        hw_buf_size_ = m.opened_frames * tgt_.frame_size;
        diff_threshold_ = static_cast<double>(hw_buf_size_) / tgt_.bytes_per_sec;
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

int TAVAudioOutput::SynchronizedSamples(int nb_samples)
{
    if (player_->MasterSyncType() == clAudio)
        return nb_samples;
    const double diff = player_->audclk.get() - player_->GetMasterClock();
    if (std::isnan(diff) || std::fabs(diff) >= 10.0) {
        diff_avg_count_ = 0;
        diff_cum_ = 0;
        return nb_samples;
    }
    diff_cum_ = diff + diff_avg_coef_ * diff_cum_;
    if (diff_avg_count_ < 20) {
        diff_avg_count_++;
        return nb_samples;
    }
    const double avg = diff_cum_ * (1.0 - diff_avg_coef_);
    if (std::fabs(avg) < diff_threshold_)
        return nb_samples;
    int wanted = nb_samples + static_cast<int>(diff * src_.freq);
    const int min = nb_samples * 90 / 100;
    const int max = nb_samples * 110 / 100;
    return wanted < min ? min : (wanted > max ? max : wanted);
}

int TAVAudioOutput::DecodeNextPiece()
{
    TAVPlayer& p = *player_;
    if (p.Paused())
        return -1;
    TFrameQueue* q = p.SampleQueue();
    TVideoFrame* af;
    do {
        af = q->peek_readable(false);
        if (!af)
            return -1;
        q->next();
        p.AudioFrameTaken();
    } while (af->serial != p.AudioPacketQueue().Serial());

    // After next() the frame stays in its slot (keep_last) until the next one.
    AVFrame* f = af->frame;
    const int data_size = av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples,
                                                     static_cast<AVSampleFormat>(f->format), 1);
    const int wanted = SynchronizedSamples(f->nb_samples);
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
    audio_clock_ = std::isnan(af->pts) ? NAN : af->pts + static_cast<double>(f->nb_samples) / f->sample_rate;
    audio_clock_serial_ = af->serial;
    return size;
}

void TAVAudioOutput::Callback(uint8_t* stream, int len)
{
    if (!player_ || player_->AudioStreamChanging()) {
        std::memset(stream, 0, len);
        return;
    }
    TAVPlayer& p = *player_;
    const int64_t now = av_gettime_relative();
    callback_time_ = now;
    const double volume = p.Volume();
    while (len > 0) {
        if (buf_index_ >= buf_size_) {
            const int size = DecodeNextPiece();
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
        if (buf_is_sound_ && p.OnAudioBuffer)
            p.OnAudioBuffer(&p, buf_ + buf_index_, n);
        if (volume != 1.0) {
            std::memset(stream, 0, n);
            SDL_MixAudioFormat(stream, buf_ + buf_index_, AUDIO_S16SYS, n,
                               static_cast<int>(std::nearbyint(volume * SDL_MIX_MAXVOLUME)));
        } else {
            std::memcpy(stream, buf_ + buf_index_, n);
        }
        stream += n;
        buf_index_ += n;
        len -= n;
    }
    // Only decoded sound counts: a silent piece is not waiting to be played.
    write_buf_size_ = buf_is_sound_ ? buf_size_ - buf_index_ : 0;
    if (!std::isnan(audio_clock_)) {
        p.audclk.set_at(audio_clock_ - static_cast<double>(2 * hw_buf_size_ + write_buf_size_) / tgt_.bytes_per_sec,
                        audio_clock_serial_, now / 1000000.0);
        p.extclk.sync_to_slave(p.audclk);
    }
}

}  // namespace vantelo
