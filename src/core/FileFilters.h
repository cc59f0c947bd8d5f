// The file types the program's open and save dialogs offer, in the program's
// own "Name | *.a;*.b;|..." form, and their conversion to Qt's dialog filters.
#pragma once

#include <QString>
#include <QStringList>

namespace vantelo {

extern const char* const kVideoFileTypes;    // ends with "All Video Files"
extern const char* const kAudioFileTypes;    // ends with "All Audio Files"
extern const char* const kPictureFileTypes;  // ends with "All Picture Files"

// "Name | *.a;*.b;|..." pairs as Qt filters ("Name (*.a *.b)"), in order;
// pairs without a name or a pattern are left out.
QStringList QtFileFilters(const QString& types);

}  // namespace vantelo
