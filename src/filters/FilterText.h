// Texts that go into FFmpeg filter strings: the editor's number formats and
// the escaping of paths and free text for the filter-graph syntax.
//
// Every number is written with a point, whatever the locale.
#pragma once

#include <QString>

namespace vantelo {

// The general form of a box value: the single-precision value widened to
// double, at most 15 significant digits, no trailing zeros
// (2 -> "2", 639.5 -> "639.5", 0.1f -> "0.100000001490116").
QString FormatG(float value);
// The same for a double (the approximate frame count).
QString FormatG(double value);

// A picture format of "#" digits with an optional point ("#.##", "#.#",
// "##.#", "##", "####", ...): as many decimals at most as there are "#" after
// the point, rounded half away from zero; no leading zero before the point,
// no trailing zeros, no point without decimals, nothing at all for a value
// that rounds to zero (0.5 "#.#" -> ".5", 2.0 "##.#" -> "2", 0.04 "#.#" -> "").
QString FormatPicture(double value, const char* pattern);

// Nearest integer, halves to the even neighbour.
double RoundHalfEven(double value);

// An option value of a filter, quoted for the option parser: 'text' with
// every quote written as '\'' (everything else inside the quotes is data).
QString QuoteOptionValue(const QString& value);
// A filter's argument text escaped for the graph parser: backslash before
// each of \ ' [ ] , ; so the filter's own parser sees `text` unchanged.
QString EscapeGraphLevel(const QString& text);
// drawtext's own expansion: \ -> \\ and % -> \%.
QString EscapeDrawtextExpansion(const QString& text);

}  // namespace vantelo
