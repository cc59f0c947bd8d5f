// The video view: a widget that shows the player's BGRA pictures.
//
// The player calls the IAVView operations (from its refresh thread through the
// dispatcher, or from any other thread): each takes the picture under
// picture_lock_ and asks for a repaint with a queued call, so a caller is never
// held up by the user-interface thread. A BGRA picture is copied into the
// view's own; a YUV picture is kept by reference and turned into RGB at the
// size it is painted at (UI thread), so the view holds no full-size copy.
// Painting places the picture where PlaceRect says.
#pragma once

#include "player/IAVView.h"
#include "runtime/FFmpegPtr.h"

#include <QImage>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <mutex>

namespace vantelo {

class TAVPlayer;

// Where a bw x bh picture with sample aspect `sar` goes in a view of lw x lh:
// the view's height at the picture's display aspect, the width cut to an even
// number; when that is too wide, the view's width and an even height; centred.
// A non-positive `sar` counts as 1; an empty view gives the picture's own rect.
QRect FitRect(int bw, int bh, double sar, int lw, int lh);

// How the view places its picture (the image control's fitting modes):
// Original: at its display size, at the top left corner; Fit: FitRect;
// Stretch: over the whole view; Tile: at its display size, repeated from the
// top left corner; Center: at its display size, centred; Place: as Center
// while it fits in the view, else as Fit. The display size is the picture's
// size with its width scaled by the sample aspect ratio.
enum class TImageWrapMode { Original, Fit, Stretch, Tile, Center, Place };

// Where the picture goes in `mode` (for Tile, the first tile).
QRect PlaceRect(TImageWrapMode mode, int bw, int bh, double sar, int lw, int lh);

class TAVView : public QWidget, public IAVView {
    Q_OBJECT
public:
    explicit TAVView(QWidget* parent = nullptr);
    ~TAVView() override;

    // Attaching registers the view with the player (which may size it);
    // detaching unregisters it. The player must outlive the attachment.
    TAVPlayer* Player() const { return FPlayer.load(); }
    void SetPlayer(TAVPlayer* player);

    // How the picture is placed in the view; Fit by default.
    TImageWrapMode WrapMode() const { return FWrapMode.load(); }
    void SetWrapMode(TImageWrapMode mode);

    // Free tag for the application.
    int SlideshowTag() const { return FSlideTag; }
    void SetSlideshowTag(int v) { FSlideTag = v; }

    // IAVView: any thread.
    void DrawFrame(const AVFrame* frame) override;
    void SetFrameSize(int width, int height) override;
    void ClearFrame(uint32_t color) override;
    // Takes planar YUV 4:2:0 pictures too, keeping a reference to them: the
    // player then keeps no BGRA copy for this view.
    bool DrawsYuv() const override { return true; }

    // Sizes the picture to the frame's size, then copies it (DrawFrame does
    // not resize). Throws EAVError when the attached player is not in RGB mode.
    void DrawVideo(const AVFrame* frame);

    // The picture now held (what snapshots and thumbnails read), at its full
    // size: a YUV picture is converted for the call; a BGRA one is shared
    // until the next picture is drawn (the view then draws into a buffer of
    // its own while the caller still holds this one).
    QImage Picture() const;
    // The sample aspect ratio of the last picture drawn (0 when unknown).
    double SampleAspect() const;
    // Where the picture is painted in the widget now.
    QRect PictureRect() const;
    // Pictures drawn since creation.
    int64_t FramesDrawn() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void CopyFrame(const AVFrame* frame, bool resize);
    void RequestRepaint();
    // Makes picture_ the view's size again when a YUV picture stood in for
    // it (the caller holds picture_lock_).
    void EnsureOwnPicture();
    // The part of the YUV picture `frame` shown in a picture of pw x ph.
    static QSize YuvPart(const AVFrame* frame, int pw, int ph);
    // Converts `part` of YUV `frame` to BGRA at `size` into `out` (made
    // anew when it differs or is shared) with the cached converter `sws`.
    static bool ConvertYuv(const AVFrame* frame, QSize part, QSize size, FramePtr& out, SwsPtr& sws);

    std::atomic<TAVPlayer*> FPlayer{nullptr};  // written on the UI thread
    std::atomic<TImageWrapMode> FWrapMode{TImageWrapMode::Fit};
    int FSlideTag = 0;

    mutable std::mutex picture_lock_;
    // The picture's size; picture_ holds it unless yuv_ stands in for it.
    int width_ = 0, height_ = 0;  // picture_lock_
    QImage picture_;       // picture_lock_; Format_RGB32 (BGRA in memory)
    FramePtr yuv_;         // picture_lock_; the YUV picture drawn last, by reference
    QRgb fill_ = 0xFF000000u;  // picture_lock_; what the view shows while it holds no picture
    double sar_ = 0;       // picture_lock_
    int64_t drawn_ = 0;    // picture_lock_
    bool repaint_queued_ = false;  // picture_lock_
    mutable SwsPtr sws_;           // picture_lock_: Picture()'s conversions
    // UI thread: the YUV picture as last painted, and what it was made from.
    QImage painted_;          // shares painted_frame_'s buffer
    FramePtr painted_frame_;
    int64_t painted_drawn_ = -1;
    SwsPtr paint_sws_;
};

}  // namespace vantelo
