#include "player/qt/TAVView.h"

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"
#include "runtime/TAVBitmap.h"

#include <QMetaObject>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace vantelo {

namespace {
constexpr const char* kRgbOnly = "TAVView only support RGB Mode";
constexpr QRgb kOpaqueBlack = 0xFF000000u;

// Rounds to the nearest integer, halves to the even neighbour, then clears
// the lowest bit.
int EvenRound(double v)
{
    return static_cast<int>(std::nearbyint(v)) & ~1;
}
}  // namespace

QRect FitRect(int bw, int bh, double sar, int lw, int lh)
{
    if (lw <= 0 || lh <= 0 || bw <= 0 || bh <= 0)
        return QRect(0, 0, bw, bh);
    const double s = sar > 0 ? sar : 1.0;
    const double aspect = s * bw / bh;
    int width = EvenRound(lh * aspect);
    int height = lh;
    if (width > lw) {
        width = lw;
        height = EvenRound(lw / aspect);
    }
    return QRect((lw - width) / 2, (lh - height) / 2, width, height);
}

QRect PlaceRect(TImageWrapMode mode, int bw, int bh, double sar, int lw, int lh)
{
    if (mode == TImageWrapMode::Fit)
        return FitRect(bw, bh, sar, lw, lh);
    if (mode == TImageWrapMode::Stretch)
        return QRect(0, 0, lw, lh);
    // The display size: the width at the sample aspect ratio.
    const double s = sar > 0 ? sar : 1.0;
    const int dw = std::max(1, static_cast<int>(std::nearbyint(bw * s)));
    const int dh = bh;
    switch (mode) {
    case TImageWrapMode::Original:
    case TImageWrapMode::Tile:
        return QRect(0, 0, dw, dh);
    case TImageWrapMode::Place:
        if (dw > lw || dh > lh)
            return FitRect(bw, bh, sar, lw, lh);
        [[fallthrough]];
    case TImageWrapMode::Center:
    default:
        // Halves of an odd difference go to the right and the bottom.
        return QRect((lw - dw) / 2, (lh - dh) / 2, dw, dh);
    }
}

TAVView::TAVView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TAVView::~TAVView()
{
    SetPlayer(nullptr);
}

void TAVView::SetWrapMode(TImageWrapMode mode)
{
    if (FWrapMode.exchange(mode) != mode)
        update();
}

void TAVView::SetPlayer(TAVPlayer* player)
{
    TAVPlayer* old = FPlayer.load();
    if (old == player)
        return;
    if (old)
        old->UnRegisterView(this);
    FPlayer = player;
    if (player)
        player->RegisterView(this);
}

void TAVView::SetFrameSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    {
        std::lock_guard g(picture_lock_);
        if (width_ == width && height_ == height)
            return;
        width_ = width;
        height_ = height;
        // Black until a picture comes: made only when a BGRA picture needs
        // it, as the pictures that follow are mostly YUV.
        yuv_.reset();
        picture_ = QImage();
        fill_ = kOpaqueBlack;
    }
    RequestRepaint();
}

void TAVView::EnsureOwnPicture()
{
    yuv_.reset();
    if (!picture_.isNull() || width_ == 0 || height_ == 0)
        return;
    picture_ = QImage(width_, height_, QImage::Format_RGB32);
    picture_.fill(fill_);
}

void TAVView::ClearFrame(uint32_t color)
{
    FramePtr released;  // freed outside the lock
    {
        std::lock_guard g(picture_lock_);
        if (width_ == 0 || height_ == 0)
            return;
        // A colour, not a picture of it: every open clears the view, and a
        // 1080p picture of one colour would be 8 MB held for nothing.
        released = std::move(yuv_);
        picture_ = QImage();
        // Opaque: painted without blending.
        fill_ = color | kOpaqueBlack;
    }
    RequestRepaint();
}

QSize TAVView::YuvPart(const AVFrame* frame, int pw, int ph)
{
    return QSize(std::min(frame->width, pw), std::min(frame->height, ph));
}

namespace {
// An RGB32 image sharing the buffer of BGRA `frame` (which keeps its own
// reference): the image lives as long as any copy of it does.
QImage ImageOf(const AVFrame* frame)
{
    AVBufferRef* ref = av_buffer_ref(frame->buf[0]);
    if (!ref)
        return QImage();
    return QImage(
        frame->data[0], frame->width, frame->height, frame->linesize[0], QImage::Format_RGB32,
        [](void* info) {
            auto* r = static_cast<AVBufferRef*>(info);
            av_buffer_unref(&r);
        },
        ref);
}
}  // namespace

bool TAVView::ConvertYuv(const AVFrame* frame, QSize part, QSize size, FramePtr& out, SwsPtr& sws)
{
    if (part.isEmpty() || size.isEmpty())
        return false;
    // swscale's vector code writes whole groups of pixels past the end of a
    // row: the picture it writes gets FFmpeg's row alignment and the padding
    // after the last row (av_frame_get_buffer). Reused while nobody else
    // holds it.
    if (!out || out->width != size.width() || out->height != size.height() || !av_frame_is_writable(out.get())) {
        out = MakeFrame();
        out->format = AV_PIX_FMT_BGRA;
        out->width = size.width();
        out->height = size.height();
        if (av_frame_get_buffer(out.get(), 64) < 0) {
            out.reset();
            return false;
        }
    }
    SwsContext* c = sws_getCachedContext(sws.release(), part.width(), part.height(), AV_PIX_FMT_YUV420P,
                                         size.width(), size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
    sws.reset(c);
    if (!c)
        return false;
    SetRgbColorspace(c, frame);
    // The picture's own alpha is opaque: Format_RGB32 ignores it.
    return sws_scale(c, frame->data, frame->linesize, 0, part.height(), out->data, out->linesize) > 0;
}

void TAVView::DrawFrame(const AVFrame* frame)
{
    CopyFrame(frame, false);
}

void TAVView::DrawVideo(const AVFrame* frame)
{
    CopyFrame(frame, true);
}

void TAVView::CopyFrame(const AVFrame* frame, bool resize)
{
    TAVPlayer* player = FPlayer.load();
    if (player && !player->RGBMode())
        throw EAVError(kRgbOnly);
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0)
        return;
    const bool yuv = frame->format == AV_PIX_FMT_YUV420P;
    if (frame->format != AV_PIX_FMT_BGRA && frame->format != AV_PIX_FMT_BGR0 && !yuv)
        throw EAVError(kRgbOnly);
    bool decoderBgra = false;
    // The attached player's ratio; a picture handed over without one keeps its own.
    AVRational sar = frame->sample_aspect_ratio;
    if (player) {
        sar = player->SampleAspectRatio();
        if (AVCodecContext* ctx = player->VideoCodecCtx())
            decoderBgra = ctx->pix_fmt == AV_PIX_FMT_BGRA;
    }
    // A reference, not a copy: the decoder's picture stays shared until the
    // next one is drawn, and RGB is made at the painted size.
    FramePtr ref;
    if (yuv) {
        ref = MakeFrame();
        if (av_frame_ref(ref.get(), frame) < 0)
            throw EAVError("Out of memory");
    }
    FramePtr released;  // the picture let go, freed outside the lock
    {
        std::lock_guard g(picture_lock_);
        if (resize && (width_ != frame->width || height_ != frame->height)) {
            width_ = frame->width;
            height_ = frame->height;
            released = std::move(yuv_);
            picture_ = yuv ? QImage() : QImage(width_, height_, QImage::Format_RGB32);
        }
        if (width_ == 0 || height_ == 0)
            return;  // sized 0 x 0: nothing is shown
        fill_ = kOpaqueBlack;
        if (yuv) {
            released = std::move(yuv_);
            yuv_ = std::move(ref);
            picture_ = QImage();
        } else {
            EnsureOwnPicture();
            // Never past either picture: the view may still hold an older size.
            const int columns = std::min({std::abs(frame->linesize[0]) / 4, frame->width, picture_.width()});
            const int rows = std::min(frame->height, picture_.height());
            uint8_t* dst = picture_.bits();  // detaches from a copy a paint may still hold
            const int pitch = static_cast<int>(picture_.bytesPerLine());
            if (pitch == frame->linesize[0] && columns == picture_.width() && rows == picture_.height())
                std::memcpy(dst, frame->data[0], static_cast<size_t>(pitch) * rows);
            else
                av_image_copy_plane(dst, pitch, frame->data[0], frame->linesize[0], columns * 4, rows);
            if (decoderBgra)
                FillAlpha(dst, columns, rows, pitch);
        }
        sar_ = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 0;
        ++drawn_;
    }
    RequestRepaint();
}

void TAVView::RequestRepaint()
{
    if (QThread::currentThread() == thread()) {
        update();
        return;
    }
    {
        std::lock_guard g(picture_lock_);
        if (repaint_queued_)
            return;
        repaint_queued_ = true;
    }
    // Queued: the caller never waits for the user-interface thread. The call
    // is dropped when the view is gone first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                std::lock_guard g(picture_lock_);
                repaint_queued_ = false;
            }
            update();
        },
        Qt::QueuedConnection);
}

QImage TAVView::Picture() const
{
    std::lock_guard g(picture_lock_);
    if (!yuv_) {
        if (picture_.isNull() && width_ > 0 && height_ > 0) {
            QImage filled(width_, height_, QImage::Format_RGB32);
            filled.fill(fill_);
            return filled;
        }
        return picture_;  // shared, not copied
    }
    const QSize size(width_, height_);
    const QSize part = YuvPart(yuv_.get(), width_, height_);
    FramePtr rgb;
    if (!ConvertYuv(yuv_.get(), part, part, rgb, sws_))
        return QImage();
    const QImage converted = ImageOf(rgb.get());
    if (part == size)
        return converted;
    // A picture narrower or lower than the view's: at the top left, on black.
    QImage out(size, QImage::Format_RGB32);
    out.fill(kOpaqueBlack);
    QPainter painter(&out);
    painter.drawImage(0, 0, converted);
    painter.end();
    return out;
}

double TAVView::SampleAspect() const
{
    std::lock_guard g(picture_lock_);
    return sar_;
}

int64_t TAVView::FramesDrawn() const
{
    std::lock_guard g(picture_lock_);
    return drawn_;
}

QRect TAVView::PictureRect() const
{
    std::lock_guard g(picture_lock_);
    if (width_ == 0 || height_ == 0)
        return PlaceRect(FWrapMode.load(), 0, 0, sar_, width(), height());
    return PlaceRect(FWrapMode.load(), width_, height_, sar_, width(), height());
}

void TAVView::paintEvent(QPaintEvent*)
{
    QImage shown;
    FramePtr yuv;
    double sar = 0;
    int pw = 0, ph = 0;
    int64_t drawn = 0;
    QRgb fill = kOpaqueBlack;
    {
        // A shallow copy or a reference: a DrawFrame during the paint
        // replaces the view's picture instead of waiting.
        std::lock_guard g(picture_lock_);
        shown = picture_;
        if (yuv_) {
            yuv = MakeFrame();
            if (av_frame_ref(yuv.get(), yuv_.get()) < 0)
                yuv.reset();
        }
        sar = sar_;
        pw = width_;
        ph = height_;
        drawn = drawn_;
        fill = fill_;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (pw <= 0 || ph <= 0)
        return;
    const TImageWrapMode mode = FWrapMode.load();
    const QRect target = PlaceRect(mode, pw, ph, sar, width(), height());
    if (shown.isNull() && !yuv) {
        if (fill != kOpaqueBlack) {
            if (mode == TImageWrapMode::Tile)
                painter.fillRect(rect(), QColor::fromRgb(fill));
            else
                painter.fillRect(target, QColor::fromRgb(fill));
        }
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Where the picture's content goes in the target, and the image drawn there.
    QRect content = target;
    const QImage* image = &shown;
    if (yuv) {
        const QSize part = YuvPart(yuv.get(), pw, ph);
        content.setSize(QSize(target.width() * part.width() / pw, target.height() * part.height() / ph));
        // Converted at the painted size; a picture shown larger than it is
        // is converted at its own size and enlarged by the painter.
        const QSize size = content.width() <= part.width() && content.height() <= part.height() && !content.isEmpty()
                               ? content.size()
                               : part;
        if (painted_drawn_ != drawn || painted_.size() != size) {
            painted_drawn_ = -1;
            painted_ = QImage();  // its reference would make the buffer look shared
            if (!ConvertYuv(yuv.get(), part, size, painted_frame_, paint_sws_))
                return;
            painted_ = ImageOf(painted_frame_.get());
            painted_drawn_ = drawn;
        }
        image = &painted_;
    }
    if (mode != TImageWrapMode::Tile) {
        painter.drawImage(content, *image, image->rect());
        return;
    }
    for (int y = 0; y < height(); y += target.height())
        for (int x = 0; x < width(); x += target.width())
            painter.drawImage(QRect(x, y, content.width(), content.height()), *image, image->rect());
}

}  // namespace vantelo
