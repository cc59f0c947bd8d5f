// The title's font list from fontconfig: every font file it knows, shown
// relative to the system's TrueType folder when it lies under it.
#include "FilterChain.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <fontconfig/fontconfig.h>

namespace vantelo {

// Loads a configuration of its own, lists the files, frees everything and sorts. If loading fails
// the list is empty.
QStringList FontFiles(const QString& fontFolder)
{
    QStringList names;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return names;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    // An empty pattern matches every font, and the object set asks for the file name alone.
    FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    QString root = QDir::cleanPath(fontFolder);
    // The closing slash makes the prefix test stop at a folder boundary, so a sibling such as
    // "truetype2" is not taken for part of "truetype".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // A collection file can be reported once for each face it holds; this keeps its name in the
    // list once.
    QSet<QString> seen;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        // The string belongs to the pattern, so it is copied before the set is destroyed.
        const QString path = QString::fromUtf8(reinterpret_cast<const char*>(file));
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix != QLatin1String("ttf") && suffix != QLatin1String("otf") && suffix != QLatin1String("ttc"))
            continue;
        const QString shown = path.startsWith(root) ? path.mid(root.size()) : path;
        if (!seen.contains(shown)) {
            seen.insert(shown);
            names << shown;
        }
    }
    if (set)
        FcFontSetDestroy(set);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    // Relative names first (the system folder), then full paths; each sorted.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // After the prefix was cut, a leading slash marks a file outside the folder.
        const bool fa = a.startsWith(QLatin1Char('/')), fb = b.startsWith(QLatin1Char('/'));
        if (fa != fb)
            return !fa;
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

}  // namespace vantelo
