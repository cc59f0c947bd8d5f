/*
 * Turns the chosen filter rows and the logo or title settings into one FFmpeg filter string.
 * BuildVideoFilterChain() tries the logo first: it writes a scaled copy of the picture, then wires
 * that copy into the graph through labels. Without a usable logo, a title is appended as one more
 * entry of a plain comma-separated chain. Paths and title text are escaped from the innermost
 * parser outwards, so the order of the escaping calls matters. Logo failures leave as TChainError.
 */
#include "FilterChain.h"

#include "FilterText.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>

namespace vantelo {

namespace {

// drawtext's text as an option value: escaped for the expansion, then for
// the option parser with backslashes (\ ' : and blanks at either end), then
// quoted for the graph parser, a quote written as '\''.
QString TitleTextValue(const QString& text)
{
    const QString expanded = EscapeDrawtextExpansion(text);
    auto blank = [](QChar c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    int lead = 0;
    while (lead < expanded.size() && blank(expanded[lead]))
        ++lead;
    // One past the last character that is not blank. For text of blanks alone, lead and trail both
    // equal the size, so every character gets a backslash.
    int trail = expanded.size();
    while (trail > lead && blank(expanded[trail - 1]))
        --trail;
    QString option;
    for (int i = 0; i < expanded.size(); ++i) {
        const QChar c = expanded[i];
        if (c == '\\' || c == '\'' || c == ':' || i < lead || i >= trail)
            option += QLatin1Char('\\');
        option += c;
    }
    // Traced for it's: the option step gives it\'s, and this step gives 'it\'\''s'. The graph
    // parser turns that back into it\'s and the option parser into it's.
    QString graph = QStringLiteral("'");
    for (QChar c : option) {
        if (c == '\'')
            graph += QStringLiteral("'\\''");
        else
            graph += c;
    }
    return graph + QLatin1Char('\'');
}

// Each UTF-16 unit outside the allowed set becomes one underscore, so "my logo(1).png" gives
// "my_logo_1_.png".
QString SafeName(const QString& name)
{
    QString out;
    for (QChar c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        out += ok ? c : QLatin1Char('_');
    }
    return out.isEmpty() ? QStringLiteral("logo") : out;
}

}  // namespace

QString LogoEntry(const QString& copyPath, int x, int y)
{
    QString source = QuoteOptionValue(copyPath);
    // The image reader takes "%" in a path as a frame-number pattern; a pipe
    // reader of the copy's format reads the one file as it is.
    if (copyPath.contains(QLatin1Char('%')))
        source += copyPath.endsWith(QLatin1String(".png")) ? QStringLiteral(":f=png_pipe")
                                                           : QStringLiteral(":f=jpeg_pipe");
    return QStringLiteral("movie=%1 [wm];[in][wm] overlay=%2:%3: [out]")
        .arg(EscapeGraphLevel(source))
        .arg(x)
        .arg(y);
}

QString JoinWithLogo(const QStringList& entries, const QString& logoCopy, int x, int y)
{
    const QString logo = LogoEntry(logoCopy, x, y);
    if (entries.isEmpty())
        return logo;
    // The logo entry is a graph of its own: the chain before it gets its own
    // output label, and the overlay takes that instead of the graph's input.
    QString tail = logo;
    // With the entries negate and vflip and a logo at 25, 25, the result is "[in]negate,vflip
    // [chain];movie=... [wm];[chain][wm] overlay=25:25: [out]". Leaving [in] in the tail would use
    // the graph's input twice and bypass the entries.
    tail.replace(QStringLiteral("[in][wm]"), QStringLiteral("[chain][wm]"));
    return QStringLiteral("[in]") + entries.join(QLatin1Char(',')) + QStringLiteral(" [chain];") + tail;
}

QString TitleEntry(const QString& fontPath, const QString& text, int x, int y, int size, uint32_t argb)
{
    // The alpha byte is dropped and the pattern appends FF for opaque: 0x8000A0FF becomes 00A0FF,
    // then fontcolor=0x00A0FFFF. Padding to six digits keeps leading zeros, without which the
    // channels would shift.
    const uint32_t rgb = argb & 0xFFFFFFu;
    return QStringLiteral("drawtext=fontfile=%1:text=%2:x=%3:y=%4:fontsize=%5:fontcolor=0x%6FF:boxcolor=0x00000000")
        .arg(EscapeGraphLevel(QuoteOptionValue(fontPath)), TitleTextValue(text))
        .arg(x)
        .arg(y)
        .arg(size)
        .arg(QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
}

QString WriteLogoCopy(const QString& picture, int width, int height, const QString& folder)
{
    QImageReader reader(picture);
    // The format is taken from the content, so a picture with a wrong extension still loads.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull())
        throw TChainError(QStringLiteral("The logo \"%1\" is not a picture that can be read (%2).")
                              .arg(picture, reader.errorString())
                              .toStdString());
    if (width <= 0 || height <= 0)
        throw TChainError("The logo's width and height must be at least 1.");
    const QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // This asks whether the image format has an alpha channel, not whether a pixel is transparent.
    // Such images go to PNG because JPEG cannot store alpha.
    const bool alpha = scaled.hasAlphaChannel();
    if (!QDir().mkpath(folder))
        throw TChainError(QStringLiteral("The folder \"%1\" could not be made.").arg(folder).toStdString());
    QString name = QFileInfo(picture).fileName().trimmed();
    name = SafeName(name);
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The source extension stays inside the name, as in "logo.png4711.png". A name already in use
    // costs one attempt, while a failed write throws at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = dir + name + QString::number(QRandomGenerator::global()->bounded(10000)) +
                             (alpha ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        if (QFileInfo::exists(path))
            continue;
        if (!scaled.save(path, alpha ? "PNG" : "JPG"))
            throw TChainError(QStringLiteral("The logo could not be written to \"%1\".").arg(path).toStdString());
        return path;
    }
    throw TChainError(QStringLiteral("No free name for the logo in \"%1\".").arg(folder).toStdString());
}

QString ResolveFontPath(const QString& fontFolder, const QString& comboText)
{
    if (comboText.startsWith(QLatin1Char('/')))
        return comboText;
    QString folder = fontFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + comboText;
}

TVideoChain BuildVideoFilterChain(const QStringList& entries, const TLogoSettings& logo, const TTitleSettings& title,
                                  const QString& tempFolder)
{
    TVideoChain chain;
    // A logo that is on but names no file falls through to the title. One that exists but cannot
    // be read throws instead, and the title is not tried.
    if (logo.On && !logo.Path.isEmpty() && QFileInfo(logo.Path).isFile()) {
        chain.LogoCopy = WriteLogoCopy(logo.Path, logo.Width, logo.Height, tempFolder);
        chain.Filters = JoinWithLogo(entries, chain.LogoCopy, logo.X, logo.Y);
        return chain;
    }
    QStringList all = entries;
    // Trimming is just for the blank test; TitleEntry() receives the text with its outer blanks,
    // which TitleTextValue() preserves.
    if (title.On && !title.Text.trimmed().isEmpty())
        all << TitleEntry(title.FontFile, title.Text, title.X, title.Y, title.Size, title.Color);
    chain.Filters = all.join(QLatin1Char(','));
    return chain;
}

// Filters run from left to right, so the order of the entries affects the sound. No entries give
// an empty string.
QString BuildAudioFilterChain(const QStringList& entries) { return entries.join(QLatin1Char(',')); }

}  // namespace vantelo
