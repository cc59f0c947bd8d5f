// The title's font list from fontconfig: every font file it knows, shown
// relative to the system's TrueType folder when it lies under it, with the
// family and style of its first face so that look-alike file names can be
// told apart.
#include "FilterChain.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <fontconfig/fontconfig.h>

namespace vantelo {

namespace {

QString Text(FcPattern* font, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(font, object, 0, &value) != FcResultMatch || !value)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

}  // namespace

QString TFontFace::DisplayName() const
{
    if (Family.isEmpty())
        return File;
    return Style.isEmpty() ? Family : Family + QStringLiteral(" \u2014 ") + Style;
}

QStringList FontFiles(const QString& fontFolder)
{
    QStringList names;
    for (const TFontFace& face : FontFaces(fontFolder))
        names << face.File;
    return names;
}

std::vector<TFontFace> FontFaces(const QString& fontFolder)
{
    std::vector<TFontFace> faces;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return faces;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, nullptr);
    FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    QString root = QDir::cleanPath(fontFolder);
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // A collection lists a face per index: the file shows its first face.
    QHash<QString, int> seen;  // shown name -> its face's index in the file
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        const QString path = Text(font, FC_FILE);
        if (path.isEmpty())
            continue;
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix != QLatin1String("ttf") && suffix != QLatin1String("otf") && suffix != QLatin1String("ttc"))
            continue;
        const QString shown = path.startsWith(root) ? path.mid(root.size()) : path;
        int index = 0;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        // Fontconfig gives the family and style in several languages; the first is its default name.
        TFontFace face{shown, Text(font, FC_FAMILY), Text(font, FC_STYLE)};
        const auto it = seen.constFind(shown);
        if (it == seen.cend()) {
            seen.insert(shown, index);
            faces.push_back(face);
        } else if (index < it.value()) {
            seen[shown] = index;
            for (TFontFace& f : faces)
                if (f.File == shown)
                    f = face;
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
    std::sort(faces.begin(), faces.end(), [](const TFontFace& x, const TFontFace& y) {
        const QString& a = x.File;
        const QString& b = y.File;
        const bool fa = a.startsWith(QLatin1Char('/')), fb = b.startsWith(QLatin1Char('/'));
        if (fa != fb)
            return !fa;
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return faces;
}

}  // namespace vantelo
