/*
 * Independent helpers that turn numbers and times into text, read a stream number out of a name,
 * and work out a video stream's rotation. They share no state, though ResetNumericLocale changes
 * the locale of the whole process.
 */
#include "AVUtils.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace vantelo {

// std::to_chars ignores the locale, so the separator is a point everywhere. A result longer than
// 64 characters, such as 1e70, comes back as "0".
std::string FormatDecimal(double value, int decimals)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

void ResetNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

std::string FormatTimeText(double seconds, bool shortForm)
{
    // NaN, infinities and negative times are shown as zero; 3725.5 gives 01:02:05.500, or 01:02:05
    // in the short form.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const int64_t s = static_cast<int64_t>(seconds);
    const int h = static_cast<int>(s / 3600);
    const int m = static_cast<int>((s / 60) % 60);
    const int sec = static_cast<int>(s % 60);
    // The nudge keeps 20.036 (0.035999... after the subtraction) at 036;
    // the cap keeps a value just below a whole second at three digits.
    const int ms = std::min(999, static_cast<int>((seconds - static_cast<double>(s)) * 1000.0 + 1e-7));
    char buf[64];
    if (!shortForm)
        std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%.3d", h, m, sec, ms);
    else if (h > 0)
        std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", h, m, sec);
    else
        std::snprintf(buf, sizeof buf, "%d:%d", m, sec);
    return buf;
}

// "stream:3.mp4" becomes "3" and gives 3; "3x" throws, because only one of its two characters was
// used.
int StreamNumber(const std::string& text)
{
    std::string rest = text;
    if (auto pos = rest.find("stream:"); pos != std::string::npos)
        rest.erase(pos, 7);
    // Drop the extension: everything from the last '.' that follows the last '/'.
    auto dot = rest.find_last_of('.');
    auto slash = rest.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        rest.erase(dot);
    std::size_t used = 0;
    int value = std::stoi(rest, &used);  // throws std::invalid_argument / out_of_range
    if (used != rest.size())
        throw std::invalid_argument("'" + rest + "' is not a valid integer value");
    return value;
}

double GetRotation(const AVStream* stream)
{
    if (!stream)
        return 0;
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    double theta = 0;
    if (matrix && size >= 9 * sizeof(int32_t))
        theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(theta))
        theta = 0;
    // Brings the angle into -0.9 up to 359.1 degrees: -90 becomes 270, while -0.5 stays as it is
    // instead of turning into 359.5.
    const double angle = theta - 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
    return angle == 0 ? 0.0 : angle;  // no negative zero
}

}  // namespace vantelo
