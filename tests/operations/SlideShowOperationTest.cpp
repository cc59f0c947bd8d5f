// The slide-show build on a real converter: exact durations, photo order,
// orientation, transparency and deep pixels, list quoting, flat memory.
#include "common/MediaMaker.h"
#include "operations/RunHarness.h"
#include "convert/TAVConverter.h"
#include "operations/TOperationRun.h"
#include "operations/TSlideShowOperation.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTransform>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>

#include <jpeglib.h>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

using Harness = test::RunHarness;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Builds the show and checks the run left its list behind in no folder.
TRunResult RunShow(Harness& h, const TSlideShowOperation& op)
{
    // Any file left in the harness's temporary folder fails the check below, so tests that call
    // this keep photos and output in a folder of their own.
    const TRunResult r = h.Run(op.Request());
    EXPECT_TRUE(QDir(Q(h.temp.path())).entryList(QDir::Files).isEmpty()) << "the list is removed after the run";
    return r;
}

// Without a format Qt chooses one from the file name's suffix. The path comes back as a QString so
// that a call can be streamed straight into Photos.
QString SavePhoto(const QImage& image, const std::string& path, const char* format = nullptr, int quality = 95)
{
    EXPECT_TRUE(image.save(Q(path), format, quality)) << path;
    return Q(path);
}

QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

struct Rgb {
    int r, g, b;
};

// Frames of the output as {time, picture}; pixels read as RGB.
struct Frames {
    struct Frame {
        double time;
        QImage image;
    };
    std::vector<Frame> list;
    explicit Frames(const std::string& path)
    {
        ForEachVideoFrame(path, [&](const uint8_t* bgra, int w, int h, double t) {
            // QImage only wraps the decoder's buffer here, so copy() is needed to keep the pixels
            // after the callback returns. Format_ARGB32 matches B, G, R, A bytes on a
            // little-endian machine.
            list.push_back({t, QImage(bgra, w, h, w * 4, QImage::Format_ARGB32).copy()});
        });
    }
    // Gives the picture on screen at t: the last one that starts no later. With pictures at 0,
    // 0.2, 0.4 and 0.6, asking for 0.5 gives the one at 0.4. A time before the first picture gives
    // the first. The list must not be empty, and its times must ascend.
    const QImage& At(double t) const
    {
        const Frame* best = &list.front();
        for (const Frame& f : list)
            if (f.time <= t + 1e-6)
                best = &f;
        return best->image;
    }
};

// Each channel is compared on its own, so one that is far off cannot be balanced by two good ones.
// The default of 48 lets 220 come back as low as 172; the checks for black bars use 24.
bool Near(QRgb px, Rgb want, int tolerance = 48)
{
    return std::abs(qRed(px) - want.r) <= tolerance && std::abs(qGreen(px) - want.g) <= tolerance &&
           std::abs(qBlue(px) - want.b) <= tolerance;
}

std::string Describe(QRgb px)
{
    return std::to_string(qRed(px)) + "," + std::to_string(qGreen(px)) + "," + std::to_string(qBlue(px));
}

// "Exif" APP1 with one orientation tag, inserted after the JPEG's SOI marker.
QByteArray WithOrientation(QByteArray jpeg, int orientation)
{
    // A big-endian TIFF header, with its first directory at offset 8, followed by an entry count
    // of 1. The length is given because the text contains zero bytes, at which a plain C string
    // would end.
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08\x00\x01", 10);
    // Tag 0x0112 is the orientation, type 3 a 16-bit number, and one value follows.
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    // The value goes in high byte first, then two zero bytes fill its four-byte field. The four
    // zeros after that say there is no further directory.
    tiff += static_cast<char>(0);
    tiff += static_cast<char>(orientation);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');
    QByteArray app1 = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray seg("\xff\xe1", 2);
    // A JPEG segment's length counts its own two bytes but not the marker: 6 for the Exif header
    // and 26 for the TIFF part make 32, plus 2 is 34, stored as 0x00 0x22.
    const int len = app1.size() + 2;
    seg += static_cast<char>(len >> 8);
    seg += static_cast<char>(len & 0xff);
    // The first two bytes are the SOI marker, which has to stay in front; the new segment goes
    // right behind it.
    return jpeg.left(2) + seg + app1 + jpeg.mid(2);
}

// A CMYK JPEG as print software writes it (Adobe marker, inverted ink values),
// which Qt cannot write: `colour` gives each pixel's RGB.
bool WriteCmykJpeg(const std::string& path, int w, int h, const std::function<Rgb(int x, int y)>& colour)
{
    // False means just that the file could not be opened. On a later error libjpeg's standard
    // handler ends the process, so the calls below have no results to check.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that is set first. Asking for JCS_CMYK
    // afterwards stores the four inks as they are, and makes libjpeg write the Adobe marker.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(w) * 4);
    // jpeg_write_scanlines moves next_scanline on, which is what ends this loop. One row buffer
    // serves the whole picture.
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            const Rgb p = colour(x, y);
            // Black takes what the brightest channel lacks, and the inks share the rest. For {220,
            // 30, 30} k is 35, the ink for 220 is 0 and for 30 it is 190 * 255 / 220 = 220, so the
            // row gets 255, 35, 35, 220.
            const int k = 255 - std::max({p.r, p.g, p.b});
            // For pure black k is 255 and the divisor would be 0, so the inks are set to 0 and
            // black does it alone.
            auto ink = [k](int v) { return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k); };
            // Stored inverted: 255 is no ink.
            row[x * 4 + 0] = static_cast<JSAMPLE>(255 - ink(p.r));
            row[x * 4 + 1] = static_cast<JSAMPLE>(255 - ink(p.g));
            row[x * 4 + 2] = static_cast<JSAMPLE>(255 - ink(p.b));
            row[x * 4 + 3] = static_cast<JSAMPLE>(255 - k);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Finishing writes out what is still buffered, so the file is closed only after it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// Reads the highest resident memory the process has had so far, or -1 when Linux's status file or
// the line is not there. The value does not fall when memory is freed, so a test compares two
// readings.
long PeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

TEST(SlideShowList, QuotesPathsAndWritesDurationsInTheCLocale)
{
    // German writes a decimal comma. Both the C library and Qt are switched, so a duration
    // formatted through either would come out as "0,1" and fail below.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(TSlideShowOperation::DurationText(0.1), "0.1");
    EXPECT_EQ(TSlideShowOperation::DurationText(3), "3");
    EXPECT_EQ(TSlideShowOperation::DurationText(2.5), "2.5");
    // A backslash is plain text inside single quotes. A quote cannot be escaped there, so the
    // quoting closes, adds \' and opens again.
    EXPECT_EQ(TSlideShowOperation::QuoteConcatPath(QStringLiteral("/p/it's a \\ b.jpg")), "'/p/it'\\''s a \\ b.jpg'");
    const QByteArray list =
        TSlideShowOperation::ConcatList({QStringLiteral("/a b/1.jpg"), QStringLiteral("/c/2.png")}, 0.5);
    // The last photo is listed twice, so two photos give three entries.
    EXPECT_EQ(list, "ffconcat version 1.0\n"
                    "file '/a b/1.jpg'\nduration 0.5\n"
                    "file '/c/2.png'\nduration 0.5\n"
                    "file '/c/2.png'\nduration 0.5\n");
    // Both locales are process-wide, so they are put back for the tests that run after this one.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
}

TEST(SlideShowList, SettingsAndInputsAreChecked)
{
    int w = 0, h = 0, n = 0, d = 0;
    EXPECT_TRUE(ParseFrameSize(QStringLiteral("640x360"), w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // In turn: an odd width, a zero width, no height, a width that is no number, a negative
    // height, and nothing at all.
    for (const char* bad : {"641x360", "0x10", "640", "ax2", "640x-2", ""})
        EXPECT_FALSE(ParseFrameSize(QString::fromLatin1(bad), w, h)) << bad;
    EXPECT_TRUE(ParseFrameRate(QStringLiteral("30000/1001"), n, d));
    EXPECT_EQ(n, 30000);
    EXPECT_EQ(d, 1001);
    for (const char* bad : {"0", "-5", "5/0", "x", "1/2/3", ""})
        EXPECT_FALSE(ParseFrameRate(QString::fromLatin1(bad), n, d)) << bad;

    TempDir dir;
    TSlideShowOperation op;
    op.Output = Q(dir / "out.mp4");
    op.Photos << Q(dir / "missing.jpg");
    // With the unreadable photo alone nothing is left to show, so Request throws. Once a good
    // photo joins it, the bad one is listed by Unreadable and dropped from Inputs instead.
    EXPECT_THROW(op.Request(), std::invalid_argument);
    const QString good = SavePhoto(Solid(32, 32, Qt::red), dir / "good.png");
    op.Photos << good;
    EXPECT_EQ(op.Unreadable(), QStringList{Q(dir / "missing.jpg")});
    EXPECT_EQ(op.Request().Inputs, QStringList{good});
    op.Seconds = 0;
    EXPECT_THROW(op.Request(), std::invalid_argument);
}

TEST(SlideShowBuild, OutputThatIsAPhotoIsRefused)
{
    Harness h;
    TSlideShowOperation op;
    op.Photos << SavePhoto(Solid(32, 32, Qt::red), h.temp / "a.png") << SavePhoto(Solid(32, 32, Qt::blue), h.temp / "b.png");
    // The same file as the second photo under another spelling, so comparing the two texts would
    // not notice. The folder "sub" is created below because the path leads through it.
    op.Output = Q(h.temp / "sub/../b.png");
    QDir().mkpath(Q(h.temp / "sub"));
    // Request accepts the operation and Start refuses it with a message. Harness::Run is not used,
    // since it reports a failed start as a test failure.
    EXPECT_FALSE(h.run.Start(op.Request()).isEmpty());
    EXPECT_FALSE(h.run.Running());
}

TEST(SlideShowBuild, EachPhotoShowsExactlyItsSecondsInOrder)
{
    Harness h;
    TempDir dir;
    TSlideShowOperation op;
    // Different sizes and shapes; one name needs quoting.
    op.Photos << SavePhoto(Solid(640, 480, QColor(220, 30, 30)), dir / "it's a \\ red.jpg")
              << SavePhoto(Solid(300, 600, QColor(30, 200, 30)), dir / "green.png")
              << SavePhoto(Solid(500, 500, QColor(30, 30, 220)), dir / "blue.jpg");
    op.Seconds = 3;
    op.Output = Q(dir / "show.mp4");
    const TRunResult r = RunShow(h, op);
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();

    const MediaInfo info = Probe(dir / "show.mp4");
    ASSERT_FALSE(info.streams.empty());
    // The test sets neither size nor rate, so 400x400 and 5 pictures a second are the operation's
    // own defaults.
    EXPECT_EQ(info.streams[0].width, 400);
    EXPECT_EQ(info.streams[0].height, 400);
    EXPECT_EQ(info.streams[0].frameRateNum * 1.0 / info.streams[0].frameRateDen, 5.0);
    const Frames frames(dir / "show.mp4");
    // Three photos of 3 seconds at 5 pictures a second make 45, or 15 for each photo.
    EXPECT_NEAR(static_cast<int>(frames.list.size()), 45, 1);
    const Rgb want[] = {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}};
    int counts[3] = {};
    // The colours lie further apart than twice the tolerance, so a picture counts for one photo at
    // most. The centre pixel is inside the photo whatever its shape.
    for (const auto& f : frames.list)
        for (int i = 0; i < 3; ++i)
            if (Near(f.image.pixel(200, 200), want[i]))
                ++counts[i];
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(counts[i], 15, 1) << "photo " << i;
        // 1.5, 4.5 and 7.5 seconds are the middles of the three photos, away from the changes.
        const QRgb px = frames.At(1.5 + 3 * i).pixel(200, 200);
        EXPECT_TRUE(Near(px, want[i])) << "at " << 1.5 + 3 * i << " s: " << Describe(px);
    }
    // Letterboxed, not stretched: the landscape photo leaves bars above and below.
    EXPECT_TRUE(Near(frames.At(1.5).pixel(200, 10), {0, 0, 0}, 24)) << Describe(frames.At(1.5).pixel(200, 10));
    // The 300x600 portrait is scaled to 200x400, which leaves 100 black columns on either side;
    // column 10 is in the left one.
    EXPECT_TRUE(Near(frames.At(4.5).pixel(10, 200), {0, 0, 0}, 24)) << Describe(frames.At(4.5).pixel(10, 200));
}

TEST(SlideShowBuild, OrientationTransparencyAndDeepPixels)
{
    Harness h;
    TempDir dir;
    // The upright picture: 2:1, top-left quadrant red, the rest blue.
    QImage upright(160, 80, QImage::Format_RGB32);
    upright.fill(QColor(30, 30, 220));
    // The temporary painter is destroyed at the end of the statement, so the drawing is complete
    // before the picture is copied or turned.
    QPainter(&upright).fillRect(0, 0, 80, 40, QColor(220, 30, 30));
    // Orientation 6 tells a viewer to turn the picture clockwise, so its stored form is turned
    // counterclockwise, and 8 is the reverse. The empty image at index 0 lets the tag's values 1
    // to 8 index the table directly.
    const QTransform cw = QTransform().rotate(90);
    const QTransform ccw = QTransform().rotate(-90);
    // What a camera stores for each orientation: the inverse of its correction.
    const QImage stored[9] = {QImage(), upright, upright.mirrored(true, false), upright.mirrored(true, true),
                              upright.mirrored(false, true), upright.transformed(cw).mirrored(true, false),
                              upright.transformed(ccw), upright.transformed(cw).mirrored(false, true),
                              upright.transformed(cw)};
    TSlideShowOperation op;
    for (int o = 1; o <= 8; ++o) {
        const std::string plain = dir / ("plain" + std::to_string(o) + ".jpg");
        SavePhoto(stored[o], plain);
        QFile in(Q(plain));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // Goes out of scope at the end of each round, which closes the file and writes it out
        // before the show is built.
        QFile out(Q(dir / ("o" + std::to_string(o) + ".jpg")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(WithOrientation(in.readAll(), o));
        op.Photos << out.fileName();
    }
    // 16-bit PNG, yellow.
    QImage deep(90, 90, QImage::Format_RGBA64);
    deep.fill(QColor(230, 220, 30));
    op.Photos << SavePhoto(deep, dir / "deep.png");
    // Left half transparent white, right half opaque green: flattened to black.
    QImage alpha(100, 100, QImage::Format_ARGB32);
    // The hidden colour is white on purpose: if the alpha were simply dropped, the left half would
    // come out white and the check for black would fail.
    alpha.fill(QColor(255, 255, 255, 0));
    QPainter(&alpha).fillRect(50, 0, 50, 100, QColor(30, 200, 30));
    op.Photos << SavePhoto(alpha, dir / "alpha.png");
    // Grayscale JPEG.
    QImage gray(60, 60, QImage::Format_Grayscale8);
    gray.fill(QColor(160, 160, 160));
    op.Photos << SavePhoto(gray, dir / "gray.jpg");
    // CMYK JPEG, 2:1: left half red, right half blue.
    ASSERT_TRUE(WriteCmykJpeg(dir / "cmyk.jpg", 160, 80, [](int x, int) {
        return x < 80 ? Rgb{220, 30, 30} : Rgb{30, 30, 220};
    }));
    op.Photos << Q(dir / "cmyk.jpg");
    // Eight oriented photos and four others at one second each and 5 pictures a second give the 60
    // expected below.
    op.Seconds = 1;
    op.Output = Q(dir / "show.mp4");
    const TRunResult r = RunShow(h, op);
    ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();

    const Frames frames(dir / "show.mp4");
    EXPECT_NEAR(static_cast<int>(frames.list.size()), 60, 1);
    for (int o = 1; o <= 8; ++o) {
        // Photo o is on screen from second o - 1 to o, so this is the middle of its time.
        const QImage& img = frames.At(o - 1 + 0.5);
        // Content 400x200 in rows 100..300.
        EXPECT_TRUE(Near(img.pixel(100, 150), {220, 30, 30})) << "orientation " << o << ": " << Describe(img.pixel(100, 150));
        // The 160x80 picture grows by 2.5, so its red quadrant fills columns 0 to 199 of rows 100
        // to 199. A wrong flip or half turn moves the red away from the first point; a wrong
        // quarter turn makes the picture upright and puts colour into the bar at row 50.
        EXPECT_TRUE(Near(img.pixel(300, 150), {30, 30, 220})) << "orientation " << o << ": " << Describe(img.pixel(300, 150));
        EXPECT_TRUE(Near(img.pixel(100, 250), {30, 30, 220})) << "orientation " << o << ": " << Describe(img.pixel(100, 250));
        EXPECT_TRUE(Near(img.pixel(200, 50), {0, 0, 0}, 24)) << "orientation " << o << ": " << Describe(img.pixel(200, 50));
    }
    EXPECT_TRUE(Near(frames.At(8.5).pixel(200, 200), {230, 220, 30})) << Describe(frames.At(8.5).pixel(200, 200));
    // The square fills the whole 400x400 frame, so columns 100 and 300 are the middles of its
    // transparent and its green half.
    EXPECT_TRUE(Near(frames.At(9.5).pixel(100, 200), {0, 0, 0}, 24)) << Describe(frames.At(9.5).pixel(100, 200));
    EXPECT_TRUE(Near(frames.At(9.5).pixel(300, 200), {30, 200, 30})) << Describe(frames.At(9.5).pixel(300, 200));
    EXPECT_TRUE(Near(frames.At(10.5).pixel(200, 200), {160, 160, 160})) << Describe(frames.At(10.5).pixel(200, 200));
    // The CMYK photo: upright, 2:1 in rows 100..300, its own colours, its second.
    for (const double t : {11.1, 11.9}) {
        const QImage& img = frames.At(t);
        EXPECT_TRUE(Near(img.pixel(100, 200), {220, 30, 30})) << t << ": " << Describe(img.pixel(100, 200));
        EXPECT_TRUE(Near(img.pixel(300, 200), {30, 30, 220})) << t << ": " << Describe(img.pixel(300, 200));
        EXPECT_TRUE(Near(img.pixel(200, 60), {0, 0, 0}, 24)) << t << ": " << Describe(img.pixel(200, 60));
        EXPECT_TRUE(Near(img.pixel(200, 340), {0, 0, 0}, 24)) << t << ": " << Describe(img.pixel(200, 340));
    }
    // Counts over the whole show, so the photo appearing too long, too briefly or again elsewhere
    // is noticed. One second at 5 pictures a second gives 5.
    int shown = 0;
    for (const auto& f : frames.list)
        shown += Near(f.image.pixel(100, 200), {220, 30, 30}) && Near(f.image.pixel(300, 200), {30, 30, 220});
    EXPECT_NEAR(shown, 5, 1) << "pictures of the CMYK photo";
}

TEST(SlideShowBuild, HundredsOfPhotosInFlatMemory)
{
#if defined(VANTELO_ASAN) || defined(VANTELO_TSAN)
    GTEST_SKIP() << "peak memory means nothing under a sanitizer's allocator";
#endif
    Harness h;
    TempDir dir;
    // Photos are saved one at a time and not kept, so making them does not raise the peak with
    // their number. The second build reuses the names of the first and overwrites its ten files.
    const auto build = [&](int count, const std::string& out) {
        TSlideShowOperation op;
        for (int i = 0; i < count; ++i)
            op.Photos << SavePhoto(Solid(1280, 960, QColor::fromHsv(i * 7 % 360, 200, 200)),
                                   dir / ("p" + std::to_string(i) + ".jpg"), nullptr, 80);
        // One picture at 5 a second, so 300 photos should give 300 packets.
        op.Seconds = 0.2;
        op.Output = Q(dir / out);
        h.result.reset();
        const TRunResult r = RunShow(h, op);
        EXPECT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        return Probe(dir / out, true);
    };
    // The small show first brings in the codecs and their buffers. What the peak gains after it
    // comes from the larger number of photos.
    build(10, "warm.mp4");
    const long before = PeakKiB();
    const MediaInfo info = build(300, "many.mp4");
    const long grown = PeakKiB() - before;
    ASSERT_FALSE(info.streams.empty());
    EXPECT_NEAR(static_cast<double>(info.streams[0].packets), 300, 1);
    // 300 decoded 1280x960 pictures kept would be about 1 GiB in RGBA.
    RecordProperty("peak_growth_kib", static_cast<int>(grown));
    std::printf("peak memory growth for 300 photos: %ld KiB\n", grown);
    // A decoded 1280x960 picture takes 4800 KiB at four bytes a pixel, so the limit of 65536 KiB
    // is reached by about 13 of them.
    EXPECT_LT(grown, 64 * 1024);
}

TEST(SlideShowBuild, EveryPhotoFormatOfTheDialogShowsItsTimeOrIsRefusedByName)
{
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs the ffprobe tool";
    Harness h;
    TempDir dir;
    // A GIF (animated: two colours), an icon and a TIFF among JPEG and PNG photos.
    const std::string gif = dir / "green.gif";
    // The clip lasts one second but each photo is shown for two, so the sample at 1.7 s below
    // fails if the GIF is shown just for its own length. 0x1ec81e is 30, 200, 30, the kGreen
    // below.
    MakeClip(gif, {"color=c=0x1ec81e:size=320x240:rate=2:duration=1"}, {"gif", "", "", {}, 0, 0});
    const QString ico = SavePhoto(Solid(64, 64, QColor(230, 230, 30)), dir / "yellow.ico", "ico");
    const QString tif = Q(dir / "cyan.tif");
    MakeClip(dir / "cyan.tif", {"color=c=0x1ec8dc:size=200x100:rate=1:duration=1"}, {"tiff", "", "", {}, 0, 0});
    const QString red = SavePhoto(Solid(640, 480, QColor(220, 30, 30)), dir / "red.png");
    const QString blue = SavePhoto(Solid(500, 500, QColor(30, 30, 220)), dir / "blue.jpg");
    const Rgb kRed{220, 30, 30}, kGreen{30, 200, 30}, kYellow{230, 230, 30}, kCyan{30, 200, 220}, kBlue{30, 30, 220};
    // The colours stand in the order of the photos. The cases put the GIF first, in the middle and
    // last.
    struct Case {
        QStringList photos;
        std::vector<Rgb> colours;
    } cases[] = {
        {{Q(gif), red, blue}, {kGreen, kRed, kBlue}},
        {{red, Q(gif), ico, blue}, {kRed, kGreen, kYellow, kBlue}},
        {{tif, red, Q(gif)}, {kCyan, kRed, kGreen}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.photos.join(", ").toStdString());
        TSlideShowOperation op;
        op.Photos = k.photos;
        op.Seconds = 2;
        op.Output = Q(dir / "show.mp4");
        const TRunResult r = RunShow(h, op);
        ASSERT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        const Frames frames(dir / "show.mp4");
        // Two seconds at 5 pictures a second make 10 for each photo.
        EXPECT_NEAR(static_cast<int>(frames.list.size()), 10 * int(k.colours.size()), 1);
        for (size_t i = 0; i < k.colours.size(); ++i)
            for (const double t : {0.3, 1.7}) {
                const QRgb px = frames.At(2.0 * i + t).pixel(200, 200);
                EXPECT_TRUE(Near(px, k.colours[i])) << "photo " << i << " at " << t << ": " << Describe(px);
            }
        // Something every player takes.
        std::string probe;
        // The options print bare values, one to a line, for the scan below to read. The / binds
        // tighter than the +, so the path is complete before the quotes are put around it.
        const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=profile,pix_fmt,level "
                                "-of default=nw=1:nk=1 '" + dir / "show.mp4" + "'";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[128];
            while (fgets(buf, sizeof buf, p))
                probe += buf;
            pclose(p);
        }
        char profile[32] = {};
        int level = 0;
        // The level is read only if the line before it is exactly yuv420p, so a count of 2 also
        // proves the pixel format. A width of 31 leaves room for the ending zero in profile.
        ASSERT_EQ(std::sscanf(probe.c_str(), "%31s\nyuv420p\n%d", profile, &level), 2) << probe;
        EXPECT_TRUE(std::string(profile) == "High" || std::string(profile) == "Main") << probe;
        // ffprobe gives an H.264 level times ten, so 41 is level 4.1.
        EXPECT_LE(level, 41);
        // Removed so that the next case cannot be judged by this one's output.
        QFile::remove(Q(dir / "show.mp4"));
    }

    // A picture the libraries cannot decode is refused by name before anything runs.
    QFile wmf(Q(dir / "drawing.wmf"));
    ASSERT_TRUE(wmf.open(QIODevice::WriteOnly) && wmf.write(QByteArray("\xd7\xcd\xc6\x9a\0\0", 6)) == 6);
    // Closed so that the bytes are on disk before Request looks at the file.
    wmf.close();
    TSlideShowOperation op;
    // The red photo could be shown on its own, yet Request has to throw; it may not drop the
    // drawing quietly as it does a photo that does not exist.
    op.Photos = {red, Q(dir / "drawing.wmf")};
    op.Output = Q(dir / "show.mp4");
    try {
        op.Request();
        ADD_FAILURE() << "a WMF picture was taken";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "A WMF picture cannot be shown in a slide show - " + dir / "drawing.wmf");
    }
}
