/*
 * Turns numbers and free text into pieces of a filter string. The number functions print through
 * std::to_chars, which ignores the locale, and then trim or round the digits themselves. The
 * escaping functions each serve one parser level and walk the text character by character. They
 * share no state, so they can be called in any order, but nested escapes must be applied from the
 * innermost parser outwards.
 */
#include "FilterText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace vantelo {

QString FormatG(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Negative zero also compares equal here; to_chars would write it as "-0".
    if (value == 0)
        return QStringLiteral("0");
    char buf[64];
    // Fifteen significant digits fit easily in 64 characters, even with sign and exponent.
    // to_chars adds no terminator, so the length comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

QString FormatG(float value) { return FormatG(static_cast<double>(value)); }

double RoundHalfEven(double value) { return std::nearbyint(value); }

QString FormatPicture(double value, const char* pattern)
{
    const char* point = std::strchr(pattern, '.');
    // Only the "#" marks after the point count; those before it set no width, so 123 with "##"
    // still gives "123".
    const int decimals = point ? static_cast<int>(std::strlen(point + 1)) : 0;
    if (!std::isfinite(value))
        return {};
    // The exact decimal expansion first, so a value like 0.25 rounds as the
    // half it is and 0.15f (0.15000000596...) rounds up as its digits say.
    char buf[400];
    // The buffer holds the largest double: 309 integer digits, the point and 30 decimals. The sign
    // is left out here so that rounding works on the magnitude.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 30);
    std::string digits(buf, r.ptr);
    const auto dot = digits.find('.');
    std::string intPart = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    frac.resize(30, '0');
    std::string kept = intPart + frac.substr(0, decimals);
    // The first dropped digit decides. For 9.96 with "#.#", kept is "99" and that digit is 6, so
    // both nines become zeros, a 1 goes in front, and "100" splits into "10" and "0", giving "10".
    if (frac[decimals] >= '5') {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[i] == '9')
            kept[i--] = '0';
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i];
    }
    std::string whole = kept.substr(0, kept.size() - decimals);
    std::string fraction = kept.substr(kept.size() - decimals);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    const auto first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? std::string() : whole.substr(first);
    // Leaving before the sign is written keeps a small negative value from becoming a lone "-".
    if (whole.empty() && fraction.empty())
        return {};
    std::string out = value < 0 ? "-" : "";
    out += whole;
    if (!fraction.empty())
        out += "." + fraction;
    return QString::fromLatin1(out.c_str());
}

QString QuoteOptionValue(const QString& value)
{
    QString out = QStringLiteral("'");
    for (QChar c : value) {
        if (c == QLatin1Char('\''))
            out += QStringLiteral("'\\''");
        else
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString EscapeGraphLevel(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (QStringLiteral("\\'[],;").contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString EscapeDrawtextExpansion(const QString& text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

}  // namespace vantelo
