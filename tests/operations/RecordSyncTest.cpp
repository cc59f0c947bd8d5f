// "Screen + Audio Capture" keeps picture and sound together: a window changes
// colour and a tone starts at the same instant; in the recording the change
// and the tone's onset lie within 100 ms, and the tone has its frequency.
// Private Xvfb and PulseAudio (null sink), so nothing else is recorded.
#include "RunHarness.h"
#include "common/CaptureServers.h"
#include "operations/TRecordOperation.h"
#include "runtime/FFmpegPtr.h"
#include "runtime/TAVCapture.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

using namespace vantelo;
using namespace vantelo::test;
using namespace vantelo::testmedia;

namespace {

// The recording's first audio stream as mono 48 kHz samples with the time of the first.
struct Sound {
    // Sample i belongs to the time start + i / 48000. An empty list means that the file could not
    // be opened or has no usable audio.
    std::vector<float> samples;
    double start = 0;
};

Sound DecodeSound(const std::string& path)
{
    Sound out;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return out;
    // From here on the context is released on every return path.
    InputFormatPtr owner(ic);
    avformat_find_stream_info(ic, nullptr);
    const int index = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return out;
    AVStream* st = ic->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return out;
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // A fixed rate and a single packed channel make a sample's index a direct measure of time,
    // whatever codec, rate or layout the recording used.
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, 48000, &dec->ch_layout, dec->sample_fmt, dec->sample_rate, 0,
                        nullptr);
    SwrPtr resampler(swr);
    swr_init(swr);
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    bool first = true;
    auto drain = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            // Only the first stamped frame sets the start. Later samples are placed by counting,
            // so their own stamps are not consulted.
            if (first && frame->pts != AV_NOPTS_VALUE) {
                out.start = frame->pts * av_q2d(st->time_base);
                first = false;
            }
            // Room for twice the input plus a margin, since resampling to 48 kHz can yield more
            // samples than went in: 1024 input samples get a buffer of 2112.
            std::vector<float> buf(static_cast<size_t>(frame->nb_samples) * 2 + 64);
            uint8_t* dst = reinterpret_cast<uint8_t*>(buf.data());
            // The capacity is counted in samples per channel, which for mono is the buffer's size.
            // extended_data also covers planar audio with more channels than the frame's fixed
            // array holds.
            const int n = swr_convert(swr, &dst, static_cast<int>(buf.size()),
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (n > 0)
                out.samples.insert(out.samples.end(), buf.begin(), buf.begin() + n);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(ic, pkt.get()) >= 0) {
        // Packets of other streams are skipped but still have to be unreferenced below, or each
        // would keep its buffer.
        if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            drain();
        av_packet_unref(pkt.get());
    }
    // A null packet tells the decoder that the input is over, and the second drain collects the
    // frames it was still holding back.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return out;
}

}  // namespace

TEST(RecordSync, TheColourChangeAndTheToneOnsetLieWithin100msAndTheToneHasItsFrequency)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    PulseServer pulse;
    ASSERT_TRUE(pulse.Ok());
    // Set before the recording starts, so that its sound input connects to the private server.
    ScopedEnv server("PULSE_SERVER", pulse.Address());
    // Black and as large as the screen, so the centre pixel tells the two colours apart.
    XWindow window(x, 0, 0, 320, 240, 0x000000);
    TonePlayer tone(pulse);
    ASSERT_TRUE(tone.Ok());

    TempDir out;
    RunHarness h;
    TRecordOperation rec;
    rec.Mode = TRecordMode::ScreenAudio;
    rec.Capture = std::make_shared<TMyCapture>();
    rec.Display = QString::fromStdString(x.Display());
    rec.Seconds = 5;
    // With SYNC_KEEP set, the recording goes to that path instead of the temporary folder and can
    // be examined after the test.
    rec.Output = std::getenv("SYNC_KEEP") ? QString(std::getenv("SYNC_KEEP")) : QString::fromStdString(out / "screen-sound.mkv");
    // A second and a half in: the sound source's stamps have settled.
    const TRunResult r = h.Run(rec.Request(), [&] {
        // These two calls define the common instant. Work placed between them would be measured as
        // an offset between picture and sound.
        window.SetColour(0xffffff);
        tone.Start(440);
    }, 1.5);
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();

    double changed = -1;
    ForEachVideoFrame(rec.Output.toStdString(), [&](const uint8_t* px, int w, int hgt, double t) {
        EXPECT_EQ(w, 320);
        EXPECT_EQ(hgt, 240);
        // Byte 1 of the centre pixel is green, which goes from about 0 to about 255. Only the
        // first bright picture sets the time.
        if (changed < 0 && px[(static_cast<size_t>(hgt / 2) * w + w / 2) * 4 + 1] > 128)
            changed = t;
    });
    // Also catches the initial -1, when no picture turned bright.
    ASSERT_GT(changed, 1.0) << "the colour change is missing";

    const Sound sound = DecodeSound(rec.Output.toStdString());
    // More than one second of sound. This is also where a failed DecodeSound, which returns no
    // samples, ends the test.
    ASSERT_GT(sound.samples.size(), 48000u);
    size_t onsetIndex = 0;
    // Full scale is 1.0, so anything quieter than a twentieth of it still counts as silence.
    while (onsetIndex < sound.samples.size() && std::fabs(sound.samples[onsetIndex]) < 0.05f)
        ++onsetIndex;
    ASSERT_LT(onsetIndex, sound.samples.size()) << "the tone is missing";
    const double onset = sound.start + onsetIndex / 48000.0;
    EXPECT_NEAR(onset, changed, 0.1) << "picture " << changed << " s, sound " << onset << " s";
    // Stored in the test report with its sign: positive means that the sound comes after the
    // picture.
    RecordProperty("offset_ms", static_cast<int>(std::lround((onset - changed) * 1000)));

    // The median period between rising crossings (with hysteresis) over half a
    // second after the onset: short gaps in a busy test machine's playback do not count.
    const size_t from = onsetIndex + 4800, to = std::min(from + 24000, sound.samples.size());
    // At least half of the wanted 24000 samples must be there. If the onset is within 4800 samples
    // of the end, to is smaller than from and the test stops here too.
    ASSERT_GT(to, from + 12000);
    std::vector<double> periods;
    bool low = false;
    double lastRise = -1;
    for (size_t i = from; i < to; ++i) {
        const float v = sound.samples[i];
        if (v < -0.02f)
            low = true;
        if (low && v > 0.02f) {
            low = false;
            // The first crossing has no predecessor and only starts the measurement.
            if (lastRise >= 0)
                periods.push_back(static_cast<double>(i) - lastRise);
            lastRise = static_cast<double>(i);
        }
    }
    // Half a second of 440 Hz has about 220 rising crossings, so more than 100 periods leaves room
    // for gaps.
    ASSERT_GT(periods.size(), 100u);
    // Only the middle element is needed, so a full sort is avoided. A period of 440 Hz is 109.09
    // samples but is measured in whole ones: 109 gives 440.4 Hz and 110 gives 436.4 Hz, both
    // within the tolerance of 5.
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    EXPECT_NEAR(48000.0 / periods[periods.size() / 2], 440.0, 5.0);
}
