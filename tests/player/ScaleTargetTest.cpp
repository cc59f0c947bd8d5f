// swscale's vector code writes whole groups of pixels, past the end of a row
// whose width is not a multiple of the group: every picture it writes into
// must have FFmpeg's alignment and padding. The sizes below are common video
// sizes whose BGRA rows are not a multiple of 16 bytes. The checks here are
// the pictures' content; the label "valgrind" runs this program under
// memcheck, which sees a write past a buffer (FFmpeg is not instrumented, so
// the sanitizers do not).
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "convert/TAVConverter.h"
#include "player/qt/TAVView.h"
#include "runtime/Dispatcher.h"
#include "runtime/TAVBitmap.h"

using namespace vantelo;

namespace {
struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{426, 240}, {282, 160}, {1910, 8}};

// Limited-range YUV 4:2:0: left half white, right half red.
FramePtr YuvHalves(int width, int height)
{
    FramePtr f = MakeFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            f->data[0][y * f->linesize[0] + x] = x < width / 2 ? 235 : 82;
    for (int y = 0; y < (height + 1) / 2; y++)
        for (int x = 0; x < (width + 1) / 2; x++) {
            f->data[1][y * f->linesize[1] + x] = x < width / 4 ? 128 : 90;
            f->data[2][y * f->linesize[2] + x] = x < width / 4 ? 128 : 240;
        }
    return f;
}

bool Near(QRgb c, int r, int g, int b)
{
    return std::abs(qRed(c) - r) <= 4 && std::abs(qGreen(c) - g) <= 4 && std::abs(qBlue(c) - b) <= 4;
}
}  // namespace

TEST(ScaleTarget, ViewConvertsOddWidthsAtFullAndPaintedSize)
{
    for (const Size s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        FramePtr f = YuvHalves(s.width, s.height);
        ASSERT_TRUE(f);
        TAVView view;
        view.DrawVideo(f.get());
        // Snapshots: the whole picture at its own width.
        const QImage full = view.Picture();
        ASSERT_EQ(full.size(), QSize(s.width, s.height));
        EXPECT_TRUE(Near(full.pixel(2, s.height / 2), 255, 255, 255)) << std::hex << full.pixel(2, s.height / 2);
        EXPECT_TRUE(Near(full.pixel(s.width - 1, s.height - 1), 255, 0, 0))
            << std::hex << full.pixel(s.width - 1, s.height - 1);
        // Painted smaller, at an odd width too.
        view.resize(s.width / 2 + 1, s.height / 2 + 8);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect r = view.PictureRect();
        EXPECT_TRUE(Near(shot.pixel(r.left() + 1, r.center().y()), 255, 255, 255));
        EXPECT_TRUE(Near(shot.pixel(r.right() - 1, r.center().y()), 255, 0, 0));
        // Twice, so the painted picture's buffer is reused once.
        view.DrawVideo(f.get());
        EXPECT_FALSE(view.grab().isNull());
    }
}

TEST(ScaleTarget, EncoderPictureHookConvertsOddWidths)
{
    for (const Size s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("vtl-scale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add("color=c=white:size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                         ":rate=25:duration=0.12");
        c.ConvertOptions.InputFormats.Add("lavfi");
        c.ConvertOptions.VideoOptions.VideoCodecName = "rawvideo";
        c.OutputFiles.Add((dir / "out.nut").string());
        c.ConvertOptions.Synchronous = true;
        std::atomic<int> buffers{0};
        bool white = true, failed = false;
        c.OnVideoBuffer = [&](TAVConverter*, TAVBitmap& bmp, double, bool& modified) {
            ++buffers;
            if (bmp.FVideoWidth != s.width || bmp.FVideoHeight != s.height) {
                white = false;
                return;
            }
            // The last pixel of every row: where a short buffer ends, and
            // what swscale leaves out when a row has no room for its groups.
            for (int y = 0; y < s.height; y++) {
                const uint8_t* last = bmp.FBuffer + (static_cast<size_t>(y + 1) * s.width - 1) * 4;
                white = white && last[0] > 230 && last[1] > 230 && last[2] > 230;
            }
            modified = true;  // and back into the encoder's picture
        };
        c.OnError = [&](TAVConverter*, const std::string&, const std::string&, bool& handled) {
            failed = true;
            handled = true;
        };
        c.Convert();
        ASSERT_TRUE(c.WaitFor(std::chrono::seconds(120)));
        EXPECT_FALSE(failed);
        EXPECT_EQ(buffers.load(), 3);
        EXPECT_TRUE(white);
        std::filesystem::remove_all(dir);
    }
}
