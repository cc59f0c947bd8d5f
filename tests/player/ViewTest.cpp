// The Qt view: where each wrap mode places the picture, and what it paints.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/qt/TAVView.h"

using namespace vantelo;

namespace {
// A BGRA picture whose left half is `left` and right half `right` (0xAARRGGBB).
struct HalvesFrame {
    HalvesFrame(int w, int h, uint32_t left, uint32_t right) : f(av_frame_alloc())
    {
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                reinterpret_cast<uint32_t*>(f->data[0] + y * f->linesize[0])[x] = x < w / 2 ? left : right;
    }
    ~HalvesFrame() { av_frame_free(&f); }
    AVFrame* f;
};

constexpr QRgb kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;
}  // namespace

TEST(PlaceRect, EachWrapModePlacesThePictureItsWay)
{
    using M = TImageWrapMode;
    const struct {
        M mode;
        int bw, bh;
        double sar;
        int lw, lh;
        QRect expected;
    } cases[] = {
        {M::Fit, 320, 240, 1.0, 640, 360, QRect(80, 0, 480, 360)},
        {M::Stretch, 320, 240, 1.0, 640, 360, QRect(0, 0, 640, 360)},
        {M::Original, 320, 240, 1.0, 640, 360, QRect(0, 0, 320, 240)},
        {M::Original, 720, 576, 16.0 / 15.0, 640, 360, QRect(0, 0, 768, 576)},  // display width, cut by the view
        {M::Tile, 100, 50, 1.0, 640, 360, QRect(0, 0, 100, 50)},
        {M::Center, 320, 240, 1.0, 640, 360, QRect(160, 60, 320, 240)},
        {M::Center, 800, 400, 1.0, 640, 360, QRect(-80, -20, 800, 400)},       // larger: centred, cut
        {M::Place, 320, 240, 1.0, 640, 360, QRect(160, 60, 320, 240)},         // fits: own size
        {M::Place, 800, 400, 1.0, 640, 360, QRect(0, 20, 640, 320)},           // too large: fitted
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceRect(c.mode, c.bw, c.bh, c.sar, c.lw, c.lh), c.expected)
            << static_cast<int>(c.mode) << ": " << c.bw << "x" << c.bh << " in " << c.lw << "x" << c.lh;
}

TEST(TAVViewTest, PaintsInItsWrapMode)
{
    TAVView view;
    EXPECT_EQ(view.WrapMode(), TImageWrapMode::Fit) << "the default";
    view.resize(128, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // 32 pixels wide: pictures are shown at widths rounded to 16.
    HalvesFrame frame(32, 16, kRed, kBlue);
    view.DrawVideo(frame.f);
    auto shot = [&](TImageWrapMode mode) {
        view.SetWrapMode(mode);
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };

    QImage s = shot(TImageWrapMode::Original);
    EXPECT_EQ(view.PictureRect(), QRect(0, 0, 32, 16));
    EXPECT_EQ(s.pixel(5, 5), kRed);
    EXPECT_EQ(s.pixel(20, 5), kBlue);
    EXPECT_EQ(s.pixel(40, 5), kBlack);
    EXPECT_EQ(s.pixel(5, 20), kBlack);

    s = shot(TImageWrapMode::Stretch);
    EXPECT_EQ(s.pixel(2, 2), kRed);
    EXPECT_EQ(s.pixel(63, 78), kRed);
    EXPECT_EQ(s.pixel(64, 1), kBlue);
    EXPECT_EQ(s.pixel(126, 78), kBlue);

    s = shot(TImageWrapMode::Tile);
    for (int ty = 0; ty < 80; ty += 16)
        for (int tx = 0; tx < 128; tx += 32) {
            EXPECT_EQ(s.pixel(tx + 2, ty + 5), kRed) << tx << "," << ty;
            EXPECT_EQ(s.pixel(tx + 25, ty + 5), kBlue) << tx << "," << ty;
        }

    s = shot(TImageWrapMode::Center);
    EXPECT_EQ(view.PictureRect(), QRect(48, 32, 32, 16));
    EXPECT_EQ(s.pixel(50, 38), kRed);
    EXPECT_EQ(s.pixel(75, 38), kBlue);
    EXPECT_EQ(s.pixel(46, 38), kBlack);
    EXPECT_EQ(s.pixel(60, 28), kBlack);

    s = shot(TImageWrapMode::Fit);
    EXPECT_EQ(view.PictureRect(), QRect(0, 8, 128, 64));
    EXPECT_EQ(s.pixel(10, 4), kBlack);
    EXPECT_EQ(s.pixel(10, 40), kRed);
    EXPECT_EQ(s.pixel(120, 40), kBlue);
}

namespace {
// A limited-range YUV 4:2:0 picture (even sizes): left half white (Y 235),
// right half red (Y 82, U 90, V 240). Null when it cannot be allocated.
AVFrame* YuvHalves(int width, int height)
{
    AVFrame* f = av_frame_alloc();
    if (!f)
        return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            f->data[0][y * f->linesize[0] + x] = x < width / 2 ? 235 : 82;
    for (int y = 0; y < height / 2; y++)
        for (int x = 0; x < width / 2; x++) {
            f->data[1][y * f->linesize[1] + x] = x < width / 4 ? 128 : 90;
            f->data[2][y * f->linesize[2] + x] = x < width / 4 ? 128 : 240;
        }
    return f;
}
}  // namespace

TEST(TAVViewTest, DrawsYuvPicturesItself)
{
    TAVView view;
    EXPECT_TRUE(view.DrawsYuv());
    AVFrame* f = YuvHalves(32, 16);
    ASSERT_NE(f, nullptr);
    view.DrawVideo(f);
    // Kept by reference: the view holds no copy of the decoder's picture.
    EXPECT_EQ(av_buffer_get_ref_count(f->buf[0]), 2);
    const QImage p = view.Picture();
    ASSERT_EQ(p.size(), QSize(32, 16));
    auto near = [](QRgb c, int r, int g, int b) {
        return std::abs(qRed(c) - r) <= 3 && std::abs(qGreen(c) - g) <= 3 && std::abs(qBlue(c) - b) <= 3;
    };
    EXPECT_TRUE(near(p.pixel(4, 8), 255, 255, 255)) << std::hex << p.pixel(4, 8);
    EXPECT_TRUE(near(p.pixel(27, 8), 255, 0, 0)) << std::hex << p.pixel(27, 8);
    // The picture taken is shared with the view, yet stays what it was when
    // the view draws the next one.
    ASSERT_EQ(av_frame_make_writable(f), 0);
    for (int y = 0; y < 16; y++)
        std::memset(f->data[0] + y * f->linesize[0], 16, 16);  // left half black
    view.DrawVideo(f);
    EXPECT_TRUE(near(p.pixel(4, 8), 255, 255, 255)) << std::hex << p.pixel(4, 8);
    EXPECT_TRUE(near(view.Picture().pixel(4, 8), 0, 0, 0)) << std::hex << view.Picture().pixel(4, 8);
    for (int y = 0; y < 16; y++)
        std::memset(f->data[0] + y * f->linesize[0], 235, 16);
    // Sized smaller than the picture (a 1910-wide video in a 1904-wide view):
    // nothing is written past the view's picture.
    view.SetFrameSize(16, 8);
    view.DrawFrame(f);
    EXPECT_TRUE(near(view.Picture().pixel(4, 4), 255, 255, 255));
    av_frame_free(&f);
}

TEST(TAVViewTest, PaintsYuvPicturesAtTheSizeShown)
{
    // A 128 x 64 picture, left half white, right half red, painted into a
    // 64 x 40 view: converted at 64 x 32, below and above it black.
    TAVView view;
    view.resize(64, 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    AVFrame* f = YuvHalves(128, 64);
    ASSERT_NE(f, nullptr);
    view.DrawVideo(f);
    av_frame_free(&f);  // the view's reference keeps the picture
    auto near = [](QRgb c, int r, int g, int b) {
        return std::abs(qRed(c) - r) <= 3 && std::abs(qGreen(c) - g) <= 3 && std::abs(qBlue(c) - b) <= 3;
    };
    EXPECT_EQ(view.PictureRect(), QRect(0, 4, 64, 32));
    const QImage s = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near(s.pixel(10, 20), 255, 255, 255)) << std::hex << s.pixel(10, 20);
    EXPECT_TRUE(near(s.pixel(54, 20), 255, 0, 0)) << std::hex << s.pixel(54, 20);
    EXPECT_EQ(s.pixel(10, 1), kBlack);
    EXPECT_EQ(s.pixel(10, 38), kBlack);
    // The picture taken is still the whole picture.
    const QImage p = view.Picture();
    ASSERT_EQ(p.size(), QSize(128, 64));
    EXPECT_TRUE(near(p.pixel(120, 60), 255, 0, 0)) << std::hex << p.pixel(120, 60);
    // A colour replaces the picture.
    view.ClearFrame(0x0000FF);
    EXPECT_EQ(view.Picture().pixel(5, 5), kBlue);
    EXPECT_EQ(view.Picture().size(), QSize(128, 64));
    const QImage cleared = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(cleared.pixel(10, 20), kBlue);
    EXPECT_EQ(cleared.pixel(54, 20), kBlue);
    EXPECT_EQ(cleared.pixel(10, 1), kBlack);  // outside the picture
}
