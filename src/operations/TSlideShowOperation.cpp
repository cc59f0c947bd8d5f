#include "TSlideShowOperation.h"

#include "FileNames.h"
#include "convert/TAVConverter.h"
#include "runtime/FFmpegPtr.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace vantelo {

namespace {

// Pictures the libraries cannot decode; refused by name before a build.
bool UndecodablePhoto(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("wmf") || suffix == QLatin1String("emf");
}

// GIF and ICO files are read by demuxers of their own, whose clocks the list
// reader would put on the first photo's clock (an animated GIF also brings its
// own timing): they are shown as a still of their first picture instead.
bool NeedsStill(const QString& path)
{
    std::ifstream f(FileNameBytes(path), std::ios::binary);
    char bytes[6] = {};
    if (!f.read(bytes, sizeof bytes))
        return false;
    const QByteArray head(bytes, sizeof bytes);
    return head.startsWith("GIF87a") || head.startsWith("GIF89a") || head.startsWith(QByteArray("\0\0\1\0", 4));
}

// The first picture of `in` written to `out` as an RGBA PNG.
void WriteStill(const QString& in, const QString& out)
{
    const std::string fail = "Cannot read the picture - " + FileNameBytes(in);
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, FileNameBytes(in).c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error(fail);
    InputFormatPtr ic(raw);
    const AVCodec* codec = nullptr;
    if (avformat_find_stream_info(ic.get(), nullptr) < 0)
        throw std::runtime_error(fail);
    const int v = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (v < 0 || !codec)
        throw std::runtime_error(fail);
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), ic->streams[v]->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
        throw std::runtime_error(fail);
    PacketPtr pkt = MakePacket();
    FramePtr frame = MakeFrame();
    bool got = false;
    bool eof = false;
    while (!got && !eof) {
        if (av_read_frame(ic.get(), pkt.get()) < 0) {
            eof = true;
            avcodec_send_packet(dec.get(), nullptr);
        } else {
            const bool ours = pkt->stream_index == v;
            if (ours)
                avcodec_send_packet(dec.get(), pkt.get());
            av_packet_unref(pkt.get());
            if (!ours)
                continue;
        }
        got = avcodec_receive_frame(dec.get(), frame.get()) >= 0;
    }
    if (!got || frame->width <= 0 || frame->height <= 0)
        throw std::runtime_error(fail);

    FramePtr rgba = MakeFrame();
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = frame->width;
    rgba->height = frame->height;
    SwsPtr sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                              frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws || av_frame_get_buffer(rgba.get(), 64) < 0 ||
        sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize) <= 0)
        throw std::runtime_error(fail);

    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    CodecContextPtr enc(png ? avcodec_alloc_context3(png) : nullptr);
    if (!enc)
        throw std::runtime_error("Cannot write PNG pictures here");
    enc->width = frame->width;
    enc->height = frame->height;
    enc->pix_fmt = AV_PIX_FMT_RGBA;
    enc->time_base = AVRational{1, 25};
    rgba->pts = 0;
    if (avcodec_open2(enc.get(), png, nullptr) < 0 || avcodec_send_frame(enc.get(), rgba.get()) < 0 ||
        avcodec_send_frame(enc.get(), nullptr) < 0 || avcodec_receive_packet(enc.get(), pkt.get()) < 0)
        throw std::runtime_error("Cannot write PNG pictures here");
    QFile file(out);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(reinterpret_cast<const char*>(pkt->data), pkt->size) == pkt->size;
    av_packet_unref(pkt.get());
    if (!written)
        throw std::runtime_error("Cannot write - " + out.toStdString());
}

bool ReadablePhoto(const QString& path)
{
    const std::string name = FileNameBytes(path);
    struct stat st {};
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) && ::stat(name.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && ::access(name.c_str(), R_OK) == 0 && st.st_size > 0;
}

}  // namespace

QByteArray TSlideShowOperation::QuoteConcatPath(const QString& path)
{
    // Inside single quotes everything is literal, a quote ends them: write it
    // as quote, escaped quote, quote.
    QByteArray out = "'";
    for (const char ch : FileNameBytes(path)) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

QByteArray TSlideShowOperation::DurationText(double seconds)
{
    // QByteArray::number does not follow the locale; 'f' always gives "0.".
    QByteArray text = QByteArray::number(seconds, 'f', 6);
    // The zeros stop at the point, so whole numbers keep theirs: 10 goes from "10.000000" over
    // "10." to "10", and 2.5 gives "2.5".
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray TSlideShowOperation::ConcatList(const QStringList& photos, double seconds)
{
    QByteArray list = "ffconcat version 1.0\n";
    const QByteArray duration = "duration " + DurationText(seconds) + "\n";
    for (const QString& photo : photos)
        list += "file " + QuoteConcatPath(photo) + "\n" + duration;
    // The demuxer ignores the last entry's duration; the repeated last photo
    // carries it and the output is cut at the sum.
    if (!photos.isEmpty())
        list += "file " + QuoteConcatPath(photos.last()) + "\n" + duration;
    return list;
}

// A square photo in a 1920x1080 frame is scaled to 1080x1080 and gets 420 black pixels on either
// side. Each arg call fills both places of its number.
QString TSlideShowOperation::FitFilter(int width, int height)
{
    // premultiply flattens transparency onto black, the letterbox colour.
    return QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,format=rgba,premultiply=inplace=1,"
                          "pad=%1:%2:(ow-iw)/2:(oh-ih)/2:black,setsar=1")
        .arg(width)
        .arg(height);
}

// Uses the same test as Request, so it names the photos that Request leaves out without an error.
QStringList TSlideShowOperation::Unreadable() const
{
    QStringList out;
    for (const QString& photo : Photos)
        if (!ReadablePhoto(photo))
            out << photo;
    return out;
}

TRunRequest TSlideShowOperation::Request() const
{
    if (!(Seconds > 0) || Seconds > 24 * 3600)
        throw std::invalid_argument("The display time must be a positive number of seconds.");
    if (Width <= 0 || Height <= 0 || Width % 2 || Height % 2 || Width > 8192 || Height > 8192)
        throw std::invalid_argument("The frame size must be two positive even numbers.");
    if (RateNum <= 0 || RateDen <= 0)
        throw std::invalid_argument("The frame rate must be positive.");
    QStringList photos;
    for (const QString& photo : Photos)
        if (ReadablePhoto(photo)) {
            if (UndecodablePhoto(photo))
                throw std::invalid_argument(QStringLiteral("A %1 picture cannot be shown in a slide show - %2")
                                                .arg(QFileInfo(photo).suffix().toUpper(), photo)
                                                .toStdString());
            photos << AbsoluteFileName(photo);
        }
    if (photos.isEmpty())
        throw std::invalid_argument("The slide show has no readable photo.");

    TRunRequest r;
    r.Inputs = photos;
    r.Outputs << Output;
    r.Record = {QStringLiteral("P"), photos.first(), QString(), Output};
    const auto total = static_cast<int64_t>(std::llround(Seconds * photos.size() * 1000000.0));
    r.Configure = [photos, seconds = Seconds, width = Width, height = Height, num = RateNum, den = RateDen,
                   total](TAVConverter& c, const QStringList& work, TOperationRun& run) {
        QStringList shown = photos;
        for (QString& photo : shown)
            if (NeedsStill(photo)) {
                const QString still = run.TempFile(QStringLiteral(".png"));
                WriteStill(photo, still);
                photo = still;
            }
        const QString listPath = run.TempFile(QStringLiteral(".ffconcat"));
        const QByteArray text = ConcatList(shown, seconds);
        std::ofstream list(FileNameBytes(listPath), std::ios::binary | std::ios::trunc);
        if (!list || !list.write(text.constData(), text.size()) || !list.flush())
            throw std::runtime_error("Could not write the slide show's list - " + FileNameBytes(listPath));
        list.close();

        c.ConvertOptions = TAVConvertOptions();
        c.InputFiles.Clear();
        c.InputFiles.Add(FileNameBytes(listPath));
        c.ConvertOptions.InputFormats.Clear();
        c.ConvertOptions.InputFormats.Add("concat");
        c.ConvertOptions.SetInputOption("safe", "0");
        // Photos of other formats get decoders of their own on the way; a
        // decoder on one thread holds no picture back when that happens.
        c.ConvertOptions.SetInputOption("threads", "1");
        // Each encoder thread keeps pictures in flight, so a thread per core
        // made the build's memory grow with the machine; a few threads keep
        // up with one photo decoder at any core count.
        c.ConvertOptions.SetAdvancedOption("threads", std::to_string(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
        c.OutputFiles.Clear();
        c.OutputFiles.Add(FileNameBytes(work.first()));
        c.ConvertOptions.VideoOptions.FrameWidth = width;
        c.ConvertOptions.VideoOptions.FrameHeight = height;
        c.ConvertOptions.VideoOptions.FrameRate = TRational(num, den);
        c.ConvertOptions.VideoOptions.SetVideoSyncMethod(1);  // constant rate: repeat each picture
        c.ConvertOptions.FilterOptions.VideoFilters = FitFilter(width, height).toStdString();
        // 8-bit 4:2:0 (H.264 High at most), whatever the photos hold: what players and devices take.
        c.ConvertOptions.VideoOptions.FramePixFormat = AV_PIX_FMT_YUV420P;
        c.ConvertOptions.RecordingTime = total;
    };
    return r;
}

// Takes "1280x720" or "1280X720" under the limits Request also checks. `width` and `height` are
// written only on success.
bool ParseFrameSize(const QString& text, int& width, int& height)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('x'), Qt::KeepEmptyParts, Qt::CaseInsensitive);
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (!okW || !okH || w <= 0 || h <= 0 || w % 2 || h % 2 || w > 8192 || h > 8192)
        return false;
    width = w;
    height = h;
    return true;
}

bool ParseFrameRate(const QString& text, int& num, int& den)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    // okD starts true because a plain "25" has no denominator to parse and becomes 25/1; "25/"
    // fails on its empty second part.
    bool okN = false, okD = true;
    const int n = parts.value(0).toInt(&okN);
    const int d = parts.size() == 2 ? parts[1].toInt(&okD) : 1;
    // More than 1000 pictures per second is refused: "1000" passes, "1001" does not, while
    // "30000/1001" does.
    if (parts.size() > 2 || !okN || !okD || n <= 0 || d <= 0 || n > 1000 * d)
        return false;
    num = n;
    den = d;
    return true;
}

}  // namespace vantelo
