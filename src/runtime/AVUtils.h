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

// Rotation in degrees from the stream's display matrix, in [-0.9, 359.1); 0 without one.
double GetRotation(const AVStream* stream);

}  // namespace vantelo
