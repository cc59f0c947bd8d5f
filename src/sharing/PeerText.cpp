/*
 * Filters a string code point by code point and stops at the first kept character that no longer
 * fits. Lengths are UTF-16 units, so a character above U+FFFF counts as two and is kept or left
 * out whole.
 */
#include "PeerText.h"

namespace vantelo {

QString PeerText(const QString& text, int maxChars)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxChars + 1));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const QChar::Category cat = QChar::category(c);
        // Cc and Cf (bidi embeddings, overrides and isolates, zero-width marks),
        // line and paragraph separators, unpaired surrogates.
        const bool drop = cat == QChar::Other_Control || cat == QChar::Other_Format ||
                          cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph ||
                          cat == QChar::Other_Surrogate;
        if (!drop) {
            // With maxChars 3, "abcd" becomes "abc" plus the ellipsis, 4 units in all. Dropped
            // characters use up no length.
            if (out.size() + units > maxChars) {
                out += QChar(0x2026);
                return out;
            }
            out += text.mid(i, units);
        }
        i += units - 1;
    }
    return out;
}

}  // namespace vantelo
