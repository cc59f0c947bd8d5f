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
        if (picture_.width() == width && picture_.height() == height)
            return;
        if (width == 0 || height == 0) {
            picture_ = QImage();
        } else {
            picture_ = QImage(width, height, QImage::Format_RGB32);
            picture_.fill(0xFF000000u);
        }
    }
    RequestRepaint();
}

void TAVView::ClearFrame(uint32_t color)
{
    {
        std::lock_guard g(picture_lock_);
        if (picture_.isNull())
            return;
        // Opaque: the picture is painted without blending.
        picture_.fill(color | 0xFF000000u);
    }
    RequestRepaint();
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
    {
        std::lock_guard g(picture_lock_);
        if (resize && (picture_.width() != frame->width || picture_.height() != frame->height))
            picture_ = QImage(frame->width, frame->height, QImage::Format_RGB32);
        if (picture_.isNull())
            return;  // sized 0 x 0: nothing is shown
        // Never past either picture: the view may still hold an older size.
        const int columns = std::min({std::abs(frame->linesize[0]) / 4, RoundWidth16(frame->width),
                                      frame->width, picture_.width()});
        const int rows = std::min(frame->height, picture_.height());
        uint8_t* dst = picture_.bits();  // detaches from a copy a paint may still hold
        const int pitch = static_cast<int>(picture_.bytesPerLine());
        if (yuv) {
            // Straight into the picture, in the frame's colour matrix and
            // range, to full-range RGB (as the player's presentation copy).
            const int w = std::min({RoundWidth16(frame->width), frame->width, picture_.width()});
            SwsContext* sws = sws_getCachedContext(sws_.release(), w, rows, AV_PIX_FMT_YUV420P, w, rows,
                                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            sws_.reset(sws);
            if (!sws)
                return;
            const int matrix = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                               : frame->colorspace == AVCOL_SPC_BT2020_NCL || frame->colorspace == AVCOL_SPC_BT2020_CL
                                   ? SWS_CS_BT2020
                                   : SWS_CS_DEFAULT;
            sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), frame->color_range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
            int strides[4] = {pitch, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, rows, planes, strides);
            // The picture's own alpha is opaque: Format_RGB32 ignores it.
        } else if (pitch == frame->linesize[0] && columns == picture_.width() && rows == picture_.height())
            std::memcpy(dst, frame->data[0], static_cast<size_t>(pitch) * rows);
        else
            av_image_copy_plane(dst, pitch, frame->data[0], frame->linesize[0], columns * 4, rows);
        if (decoderBgra && !yuv)
            FillAlpha(dst, columns, rows, pitch);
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
    // Shared, not copied: a 1080p copy (8 MB) for a thumbnail that is
    // scaled down at once is most of the time never needed.
    std::lock_guard g(picture_lock_);
    return picture_;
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
    return PlaceRect(FWrapMode.load(), picture_.width(), picture_.height(), sar_, width(), height());
}

void TAVView::paintEvent(QPaintEvent*)
{
    QImage shown;
    double sar = 0;
    {
        // A shallow copy: a DrawFrame during the paint copies instead of waiting.
        std::lock_guard g(picture_lock_);
        shown = picture_;
        sar = sar_;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (shown.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const TImageWrapMode mode = FWrapMode.load();
    const QRect target = PlaceRect(mode, shown.width(), shown.height(), sar, width(), height());
    if (mode != TImageWrapMode::Tile) {
        painter.drawImage(target, shown, shown.rect());
        return;
    }
    for (int y = 0; y < height(); y += target.height())
        for (int x = 0; x < width(); x += target.width())
            painter.drawImage(QRect(x, y, target.width(), target.height()), shown, shown.rect());
}

}  // namespace vantelo
