/*
 * Holds the file type lists as "description | patterns|" text and converts such a list into the
 * filter strings that Qt file dialogs take.
 */
#include "FileFilters.h"

namespace vantelo {

const char* const kVideoFileTypes =
    "MP4 | *.mp4;|WMV | *.wmv;|MPG | *.mpg;|AVI | *.avi;|FLV | *.flv;|All Video Files | "
    "*.avi;*.wmv;*.mpg;*.mp4;*.flv|";
const char* const kAudioFileTypes =
    "MP3 | *.mp3;|WMA | *.wma;|WMV | *.wmv;|MPG | *.mpg;|WAV | *.wav;|All Audio Files | "
    "*.wma;*.mid;*.rmi;*.wav;*.mp3|";
const char* const kPictureFileTypes =
    "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif | *.tif;|Wmf | "
    "*.wmf;|All Picture Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.wmf";

QStringList QtFileFilters(const QString& types)
{
    const QStringList parts = types.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are read in pairs; the empty part after a closing '|' has no partner and is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList patterns;
        // "MP4 | *.mp4;" becomes "MP4 (*.mp4)": the empty piece after the last ';' is skipped, and
        // several patterns are joined with blanks.
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!p.trimmed().isEmpty())
                patterns << p.trimmed();
        if (description.isEmpty() || patterns.isEmpty())
            continue;
        filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

}  // namespace vantelo
