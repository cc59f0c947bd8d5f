/*
 * Checks pixel copies between raw four-byte BGRA buffers and QImage in both directions, an alpha
 * fill over padded and bottom-up rows, and the fixed region a capture reports. The gradient helper
 * derives each pixel's bytes from its position, so a swapped channel or shifted row changes an
 * expected value. Each bitmap works on a vector the test owns, which lets writes through it be
 * read straight from that vector.
 */
#include "runtime/AVError.h"
#include "runtime/TAVBitmap.h"
#include "runtime/TAVCapture.h"

#include <QImage>
#include <gtest/gtest.h>

#include <vector>

using namespace vantelo;

namespace {
std::vector<uint8_t> gradient(int w, int h)
{
    std::vector<uint8_t> buf(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &buf[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x);        // B
            p[1] = static_cast<uint8_t>(y);        // G
            p[2] = static_cast<uint8_t>(x + y);    // R
            p[3] = 255;
        }
    return buf;
}
}  // namespace

TEST(TAVBitmap, CopyToPictureResizesAndKeepsBGRAOrder)
{
    auto buf = gradient(33, 7);  // odd width: QImage rows stay 4-byte aligned anyway
    TAVBitmap bmp(buf.data(), 33, 7);
    QImage picture(10, 10, QImage::Format_ARGB32);
    bmp.CopyDataToBitmap(picture);
    ASSERT_EQ(picture.size(), QSize(33, 7));
    // qRgba takes red first: at (5, 3) the gradient holds B=5, G=3 and R=5+3=8.
    EXPECT_EQ(picture.pixel(5, 3), qRgba(8, 3, 5, 255));
    EXPECT_EQ(picture.pixel(32, 6), qRgba(38, 6, 32, 255));
}

TEST(TAVBitmap, CopyFromPictureRoundTripsAndChecksSize)
{
    auto buf = gradient(16, 9);
    TAVBitmap bmp(buf.data(), 16, 9);
    QImage picture;
    bmp.CopyDataToBitmap(picture);
    // The gradient would give bytes 1, 1, 2 here, so finding 50, 100, 200 in the target proves
    // they came from the picture.
    picture.setPixel(1, 1, qRgba(200, 100, 50, 255));

    std::vector<uint8_t> out(buf.size());
    TAVBitmap target(out.data(), 16, 9);
    target.CopyDataFromBitmap(picture);
    const uint8_t* p = &out[(1 * 16 + 1) * 4];
    EXPECT_EQ(p[0], 50);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 200);
    EXPECT_EQ(out[(8 * 16 + 15) * 4 + 2], buf[(8 * 16 + 15) * 4 + 2]);

    auto message = [&](const QImage& img) {
        try {
            target.CopyDataFromBitmap(img);
        } catch (const EAVError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Each image is wrong in one dimension only, so the message shows which check fired.
    EXPECT_EQ(message(QImage(15, 9, QImage::Format_ARGB32)), "Bitmap Width incorrect");
    EXPECT_EQ(message(QImage(16, 8, QImage::Format_ARGB32)), "Bitmap Height incorrect");
}

TEST(TAVBitmap, FillAlphaBothRowOrders)
{
    std::vector<uint8_t> buf(3 * 2 * 4 + 8, 0);  // padded rows of 16 bytes
    FillAlpha(buf.data(), 3, 2, 16);
    EXPECT_EQ(buf[3], 255);
    EXPECT_EQ(buf[16 + 11], 255);
    // Byte 15 would be the alpha of a fourth pixel; a fill running over the whole stride instead
    // of the width would set it.
    EXPECT_EQ(buf[12 + 3], 0);  // padding untouched

    std::vector<uint8_t> up(2 * 2 * 4, 0);
    FillAlpha(up.data() + 8, 2, 2, -8);  // rows run bottom-up from the last row
    for (int i = 3; i < 16; i += 4)
        EXPECT_EQ(up[i], 255);
}

TEST(TMyCapture, SteadyRegionAtTheCorner)
{
    TMyCapture c;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(c.GetWidth(), 320);
        EXPECT_EQ(c.GetHeight(), 240);
        EXPECT_EQ(c.GetXOffset(), 0);
        EXPECT_EQ(c.GetYOffset(), 0);
    }
}
