// A hundred frame-exact cuts at random sections of sources with closed and
// open groups of pictures, B-frames, and sound that starts before or after
// the picture: each keeps exactly the section's pictures, starts with the
// source's picture at BEGIN, keeps its sound at its time and decodes cleanly.
#include "common/MediaMaker.h"
#include "operations/RunHarness.h"
#include "operations/TCutOperation.h"
#include "operations/TOperationRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Merges the command's error output into the result, so a command run with "-v error" that
// succeeds quietly gives "". A nonzero exit with nothing printed becomes "failed: ...", which
// keeps a silent failure from comparing equal to "".
std::string Shell(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0 && out.empty())
            out = "failed: " + cmd;
    }
    return out;
}

struct Picture {
    double time;
    std::vector<uint8_t> bgra;
};

// The limit bounds only what is stored: the callback has no way to end the decoding, so
// Pictures(out, 1) still runs through the whole file. Without a limit, a 320x240 source of 200
// pictures takes about 61 MB.
std::vector<Picture> Pictures(const std::string& path, size_t limit = SIZE_MAX)
{
    std::vector<Picture> out;
    ForEachVideoFrame(path, [&](const uint8_t* p, int w, int h, double t) {
        if (out.size() < limit)
            out.push_back({t, std::vector<uint8_t>(p, p + size_t(w) * h * 4)});
    });
    return out;
}

// Compares the colour bytes only, as 10 * log10(255^2 / mean squared error): a mean squared error
// of 6.5 gives about 40 dB. Pictures of different sizes, or empty ones, give 0. Equal ones give
// 99, since the quotient would divide by zero.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;  // alpha
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// Times (on the file's clock, from its start) of the first sample louder than
// half scale at or after `from`; -1 when none.
double FirstLoud(const std::string& path, double from)
{
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(ic, nullptr);
    const AVCodec* codec = nullptr;
    const int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* dec = a >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    double found = -1;
    if (dec && avcodec_parameters_to_context(dec, ic->streams[a]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        // The decoder needs the packets' time base to move a frame's timestamp on when it drops
        // the encoder's leading samples.
        dec->pkt_timebase = ic->streams[a]->time_base;
        const double tb = av_q2d(ic->streams[a]->time_base);
        // start_time counts in microseconds, so 400000 becomes 0.4 s; a file without one counts
        // from 0.
        const double start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time / double(AV_TIME_BASE);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (found < 0 && av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == a && avcodec_send_packet(dec, pkt) >= 0)
                while (found < 0 && avcodec_receive_frame(dec, frame) >= 0) {
                    const double t0 = frame->best_effort_timestamp * tb - start;
                    // Reads planar floats, and the first channel alone. Sound decoded to another
                    // format is passed over and leaves the result at -1.
                    if (frame->format == AV_SAMPLE_FMT_FLTP)
                        for (int i = 0; i < frame->nb_samples && found < 0; ++i) {
                            const double t = t0 + double(i) / frame->sample_rate;
                            if (t >= from && std::fabs(reinterpret_cast<const float*>(frame->extended_data[0])[i]) > 0.5f)
                                found = t;
                        }
                    av_frame_unref(frame);
                }
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return found;
}

// The earliest start among the streams, in seconds: in latepicture.mkv the sound comes first, so
// this lies about 0.4 s before the first picture. A file that cannot be opened, or has no known
// start, counts as 0.
double ContainerStart(const std::string& path)
{
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    avformat_find_stream_info(ic, nullptr);
    const double start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time / double(AV_TIME_BASE);
    avformat_close_input(&ic);
    return start;
}

}  // namespace

TEST(SmartCutRandom, AHundredSectionsAreExactInPictureAndSound)
{
    if (Shell("ffmpeg -version").find("ffmpeg version") == std::string::npos)
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir;
    // Short beeps every 0.37 s: the sound's position can be read anywhere.
    const std::string beeps = "-f lavfi -i \"aevalsrc=exprs='if(lt(mod(t\\,0.37)\\,0.02)\\,sin(2*PI*1000*t)\\,0)'"
                              ":s=48000:d=8\"";
    const std::string picture = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8";
    // -itsoffset delays the input that follows it: placed before the beeps it makes the sound
    // late, placed before the picture it makes the picture late.
    struct Source {
        std::string name, args;
    } sources[] = {
        {"pyramid.mp4", picture + " " + beeps + " -c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0"},
        {"nob.mkv", picture + " " + beeps + " -c:v libx264 -preset veryfast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0"},
        {"opengop.mp4", picture + " " + beeps +
                            " -c:v libx264 -preset veryfast -bf 3 -x264-params open-gop=1:keyint=50:min-keyint=50:scenecut=0"},
        {"latesound.mp4", picture + " -itsoffset 0.6 " + beeps + " -c:v libx264 -preset veryfast -g 40"},
        {"latepicture.mkv", "-itsoffset 0.4 " + picture + " " + beeps + " -c:v libx264 -preset veryfast -g 40"},
    };
    // The fixed seed repeats the same sections on each run with one standard library; another
    // library may map the generator's numbers to other times.
    std::mt19937 random(20270104);
    int cuts = 0;
    for (const Source& s : sources) {
        const std::string src = dir / s.name;
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y " + s.args + " -c:a aac -t 8 '" + src + "'"), "");
        const std::vector<Picture> source = Pictures(src);
        ASSERT_GT(source.size(), 150u);
        // BEGIN and END count from the file's start, which may lie before its first picture.
        const double start = ContainerStart(src);
        for (int i = 0; i < 20; ++i, ++cuts) {
            // BEGIN is drawn from 0 to 7 s and END from 1 to 8 s. Draws of 5.0 and 2.0 give 5.0
            // and 3.0, swapped to 3.0..5.0.
            std::uniform_real_distribution<double> at(0.0, 7.0);
            double begin = at(random), end = at(random) + 1.0;
            if (begin > end)
                std::swap(begin, end);
            // At 25 fps, 0.3 s hold at least seven pictures. BEGIN is at most 7 s here, so the
            // widened END stays within the 8 s.
            if (end - begin < 0.3)
                end = begin + 0.3;
            const std::string where = s.name + " " + std::to_string(begin) + ".." + std::to_string(end);
            SCOPED_TRACE(where);
            TCutOperation cut;
            cut.Source = Q(src);
            cut.Output = Q(dir / "out");
            cut.Begin = begin;
            cut.End = end;
            cut.Mode = TCutMode::Smart;
            test::RunHarness h;
            const TRunResult r = h.Run(cut.Request());
            ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
            const std::string out = r.Written.value(0).toStdString();

            // Exactly the source's pictures from BEGIN to END (times on the file's clock).
            size_t first = source.size(), count = 0;
            // The section is half-open: BEGIN 1.30 and END 2.00 take the pictures from 1.32 to
            // 1.96, 17 of them. The 1e-6 lets a picture exactly at BEGIN count, and keeps one
            // exactly at END out, despite rounding.
            for (size_t k = 0; k < source.size(); ++k)
                if (source[k].time - start + 1e-6 >= begin && source[k].time - start + 1e-6 < end) {
                    first = std::min(first, k);
                    ++count;
                }
            ASSERT_LT(first, source.size());
            const std::vector<Picture> result = Pictures(out, 1);
            EXPECT_EQ(ForEachVideoFrame(out), int(count));
            ASSERT_FALSE(result.empty());
            const double psnr = Psnr(result[0].bgra, source[first].bgra);
            EXPECT_GE(psnr, 40.0);
            // A picture one place off could still reach 40 dB, so the right one must also match
            // better than each neighbour that exists.
            if (first > 0)
                EXPECT_GT(psnr, Psnr(result[0].bgra, source[first - 1].bgra));
            if (first + 1 < source.size())
                EXPECT_GT(psnr, Psnr(result[0].bgra, source[first + 1].bgra));

            // The first beep heard after BEGIN, at its time within one audio frame
            // of the pictures: where BEGIN lies in the output follows from its first
            // picture (a container may start before both, by the sound encoder's delay).
            const double beep = FirstLoud(src, begin);
            // BEGIN on the output's clock. With BEGIN 1.30, the source's first picture at 1.32
            // lies 0.02 s after it; if the output's first picture is at 0.05, zero is 0.03, and a
            // beep at 1.48 in the source is due at 0.21.
            const double zero = result[0].time - ContainerStart(out) - (source[first].time - start - begin);
            // A beep within 0.05 s of END is not checked, so that one cut short there cannot
            // decide the result.
            if (beep >= 0 && beep < end - 0.05)
                EXPECT_NEAR(FirstLoud(out, 0) - zero, beep - begin, 1024.0 / 48000) << "beep at " << beep;

            EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + out + "' -f null -"), "");
            std::filesystem::remove(out);
        }
    }
    EXPECT_EQ(cuts, 100);
}
