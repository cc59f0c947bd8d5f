// Text that comes from another computer (names, descriptions, file names),
// made fit to show: control, format and bidi-override characters removed and
// the text cut to a length. Show it as plain text, never as markup.
#pragma once

#include <QString>

namespace vantelo {

QString PeerText(const QString& text, int maxChars = 120);

}  // namespace vantelo
