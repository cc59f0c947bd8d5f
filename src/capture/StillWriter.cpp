/*
 * Turns a QImage into a picture file and returns an empty string, or a message saying what went
 * wrong. WriteStill chooses the route from the file suffix: Qt's own writer, or EncodeStill, which
 * passes a single frame through an FFmpeg encoder and muxer. EncodeStill prepares the pixels,
 * opens the encoder, fills the frame, then writes header, packets and trailer in that order. A
 * failure while encoding or writing removes the file, so no partial picture is left under the
 * name.
 */
#include "StillWriter.h"

#include "runtime/FFmpegPtr.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace vantelo {

namespace {

// One picture through an FFmpeg encoder and muxer ("gif"/"gif", "tiff"/"image2").
QString EncodeStill(const QImage& source, const QString& path, const char* codecName, const char* muxer)
{
    const bool gif = QByteArray(codecName) == "gif";
    // GIF takes a palette: Qt's quantiser gives one with dithering.
    const QImage picture = gif ? source.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither)
                               : source.convertToFormat(QImage::Format_RGB888);
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec)
        return QStringLiteral("The %1 encoder is not available").arg(QString::fromLatin1(codecName));
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    if (!enc || !frame || !pkt)
        return QStringLiteral("Out of memory");
    enc->width = picture.width();
    enc->height = picture.height();
    // Must agree with the QImage format chosen above, because the rows are copied byte for byte.
    enc->pix_fmt = gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_RGB24;
    enc->time_base = {1, 25};
    if (avcodec_open2(enc.get(), codec, nullptr) < 0)
        return QStringLiteral("The picture encoder cannot be opened");
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return QStringLiteral("Out of memory");
    // Only the pixel bytes of a row are copied, since both sides may pad their rows differently.
    // At 101 pixels an RGB row has 303 bytes, while QImage aligns its scan line to 304.
    const int rowBytes = gif ? picture.width() : picture.width() * 3;
    for (int y = 0; y < picture.height(); ++y)
        memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0], picture.constScanLine(y),
               static_cast<size_t>(rowBytes));
    if (gif) {
        // For PAL8 the second plane holds 256 ARGB entries. Alpha is forced to opaque, and entries
        // beyond Qt's colour table become opaque black so that none stays uninitialised.
        auto* pal = reinterpret_cast<uint32_t*>(frame->data[1]);
        const QList<QRgb> table = picture.colorTable();
        for (int i = 0; i < 256; ++i)
            pal[i] = i < table.size() ? (0xff000000u | (table[i] & 0xffffff)) : 0xff000000u;
    }
    frame->pts = 0;

    AVFormatContext* raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, file.constData()) < 0 || !raw)
        return QStringLiteral("The picture file cannot be set up");
    // From here the smart pointer owns the context, so the early returns below release it.
    OutputFormatPtr oc(raw);
    AVStream* st = avformat_new_stream(raw, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, enc.get()) < 0)
        return QStringLiteral("Out of memory");
    st->time_base = enc->time_base;
    // image2 opens its files itself (and would never close a context opened here).
    if (!(raw->oformat->flags & AVFMT_NOFILE) && avio_open(&raw->pb, file.constData(), AVIO_FLAG_WRITE) < 0)
        return QStringLiteral("The file cannot be written - ") + path;
    AVDictionary* opts = nullptr;
    if (QByteArray(muxer) == "image2")
        av_dict_set(&opts, "update", "1", 0);  // one picture under exactly this name
    int ret = avformat_write_header(raw, &opts);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // whether or not the call succeeded.
    av_dict_free(&opts);
    if (ret >= 0)
        ret = avcodec_send_frame(enc.get(), frame.get());
    // A null frame tells the encoder that no more input follows; the loop can then drain it to the
    // end.
    if (ret >= 0)
        ret = avcodec_send_frame(enc.get(), nullptr);
    while (ret >= 0) {
        ret = avcodec_receive_packet(enc.get(), pkt.get());
        if (ret < 0)
            break;
        // Writing the header may have changed the stream's time base, so the packet times are
        // converted from the encoder's.
        av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
        pkt->stream_index = 0;
        ret = av_write_frame(raw, pkt.get());
        av_packet_unref(pkt.get());
    }
    // AVERROR_EOF is the normal end of draining. Any other negative value, including one from the
    // header or the sends, lands here.
    if (ret != AVERROR_EOF && ret < 0) {
        oc.reset();
        QFile::remove(path);
        return QStringLiteral("The picture could not be encoded");
    }
    // The context is released before the file is removed, here as above.
    if (av_write_trailer(raw) < 0) {
        oc.reset();
        QFile::remove(path);
        return QStringLiteral("The picture could not be written - ") + path;
    }
    return {};
}

}  // namespace

// The suffix is what follows the last dot, in any case: "Shot.JPG" is written as JPG, and a name
// without a suffix is refused. A 1920x1080 picture saved as .ico is scaled to 256x144, keeping its
// proportions.
QString WriteStill(const QImage& picture, const QString& path)
{
    if (picture.isNull())
        return QStringLiteral("There is no picture to save.");
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("gif"))
        return EncodeStill(picture, path, "gif", "gif");
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return EncodeStill(picture, path, "tiff", "image2");
    const char* format = ext == QLatin1String("bmp")                                  ? "BMP"
                         : ext == QLatin1String("ico")                                ? "ICO"
                         : (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) ? "JPG"
                         : ext == QLatin1String("png")                                ? "PNG"
                                                                                      : nullptr;
    if (!format)
        return QStringLiteral("Pictures cannot be saved as .%1: choose BMP, ICO, JPG, PNG, GIF or TIF.").arg(ext);
    // ICO holds at most 256x256.
    const QImage out = ext == QLatin1String("ico") && (picture.width() > 256 || picture.height() > 256)
                           ? picture.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           : picture;
    // Quality -1 leaves Qt's default for PNG and BMP; the other formats pass 95.
    if (!out.save(path, format, ext == QLatin1String("png") || ext == QLatin1String("bmp") ? -1 : 95)) {
        QFile::remove(path);
        return QStringLiteral("The picture could not be written - ") + path;
    }
    return {};
}

}  // namespace vantelo
