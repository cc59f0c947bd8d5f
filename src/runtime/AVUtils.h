// Small helpers shared by the engine and the windows.
#pragma once

#include <string>

extern "C" {
struct AVStream;
}

namespace vantelo {

// "01:02:05.500" (long) or "1:5" / "01:02:05" (short) for a number of seconds.
std::string FormatTimeText(double seconds, bool shortForm);

// "stream:12.mp4" -> 12. Throws std::invalid_argument when no integer remains.
int StreamNumber(const std::string& text);

// `value` with `decimals` digits after a point, whatever the process locale
// (for filter and option strings, which the libraries parse with a point).
std::string FormatDecimal(double value, int decimals);

// Puts LC_NUMERIC back to "C": the libraries parse numbers with the C
// library, and a GUI toolkit takes the whole locale from the environment.
// Call once right after the application object is made.
void ResetNumericLocale();

// Rotation in degrees from the stream's display matrix, in [-0.9, 359.1); 0 without one.
double GetRotation(const AVStream* stream);

}  // namespace vantelo
