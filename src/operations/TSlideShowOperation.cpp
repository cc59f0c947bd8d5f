#include "TSlideShowOperation.h"

#include "FileNames.h"
#include "convert/TAVConverter.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelo {

namespace {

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

QString TSlideShowOperation::FitFilter(int width, int height)
{
    // premultiply flattens transparency onto black, the letterbox colour.
    return QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,format=rgba,premultiply=inplace=1,"
                          "pad=%1:%2:(ow-iw)/2:(oh-ih)/2:black,setsar=1")
        .arg(width)
        .arg(height);
}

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
        if (ReadablePhoto(photo))
            photos << AbsoluteFileName(photo);
    if (photos.isEmpty())
        throw std::invalid_argument("The slide show has no readable photo.");

    TRunRequest r;
    r.Inputs = photos;
    r.Outputs << Output;
    r.Record = {QStringLiteral("P"), photos.first(), QString(), Output};
    const auto total = static_cast<int64_t>(std::llround(Seconds * photos.size() * 1000000.0));
    r.Configure = [photos, seconds = Seconds, width = Width, height = Height, num = RateNum, den = RateDen,
                   total](TAVConverter& c, const QStringList& work, TOperationRun& run) {
        const QString listPath = run.TempFile(QStringLiteral(".ffconcat"));
        const QByteArray text = ConcatList(photos, seconds);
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
        c.OutputFiles.Clear();
        c.OutputFiles.Add(FileNameBytes(work.first()));
        c.ConvertOptions.VideoOptions.FrameWidth = width;
        c.ConvertOptions.VideoOptions.FrameHeight = height;
        c.ConvertOptions.VideoOptions.FrameRate = TRational(num, den);
        c.ConvertOptions.VideoOptions.SetVideoSyncMethod(1);  // constant rate: repeat each picture
        c.ConvertOptions.FilterOptions.VideoFilters = FitFilter(width, height).toStdString();
        c.ConvertOptions.RecordingTime = total;
    };
    return r;
}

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
    bool okN = false, okD = true;
    const int n = parts.value(0).toInt(&okN);
    const int d = parts.size() == 2 ? parts[1].toInt(&okD) : 1;
    if (parts.size() > 2 || !okN || !okD || n <= 0 || d <= 0 || n > 1000 * d)
        return false;
    num = n;
    den = d;
    return true;
}

}  // namespace vantelo
