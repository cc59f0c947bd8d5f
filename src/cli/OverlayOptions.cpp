/*
 * Separates the logo and title options from a command's other arguments, checks them, and turns
 * them into a video filter string. Extraction comes first and fills the settings; the caller can
 * then parse what is left in the argument list, and passes the same settings on to the filter
 * builder. Problems with the options come back as text, whereas failures while building are
 * thrown.
 */
#include "OverlayOptions.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>

namespace vantelo::cli {

namespace {

// The system's TrueType folder, against which relative font names resolve.
const char* const kFontFolder = "/usr/share/fonts/truetype";

// Splits at the first comma and needs both halves to be whole decimal numbers from 0 to `max`.
// "10,20" gives 10 and 20; "1,2,3" fails because the second half stops at its comma. A number too
// large for long is clamped by strtol and then fails the range test. The outputs are written only
// when both halves are good.
bool ParsePair(const std::string& text, int& a, int& b, int max)
{
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    char* end = nullptr;
    const std::string first = text.substr(0, comma), second = text.substr(comma + 1);
    const long x = std::strtol(first.c_str(), &end, 10);
    if (first.empty() || *end)
        return false;
    const long y = std::strtol(second.c_str(), &end, 10);
    if (second.empty() || *end)
        return false;
    if (x < 0 || y < 0 || x > max || y > max)
        return false;
    a = static_cast<int>(x);
    b = static_cast<int>(y);
    return true;
}

bool ParseColor(const std::string& text, uint32_t& argb)
{
    // The lengths are the hash sign plus six or eight digits.
    if (text.size() != 7 && text.size() != 9)
        return false;
    if (text[0] != '#')
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + 1, &end, 16);
    // strtoul alone would also accept blanks, a sign or a 0x prefix, so each character is checked
    // as well: "#0x1234" has the right length but is refused for its x.
    if (*end || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    // Six digits carry no alpha, so full opacity is added: "#FF8000" becomes 0xFFFF8000, while
    // "#80FF8000" is kept as 0x80FF8000.
    argb = text.size() == 7 ? 0xFF000000u | static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    return true;
}

}  // namespace

const char* const kOverlayUsage =
    "       [--logo FILE [--logo-at X,Y] [--logo-size W,H]]\n"
    "       [--title TEXT [--title-at X,Y] [--font FILE] [--font-size N] [--font-color #RRGGBB|#AARRGGBB]]\n";

std::string ExtractOverlayOptions(std::vector<std::string>& args, OverlayOptions& out)
{
    // Other arguments are gathered here and `args` stays untouched during the loop, because `a`
    // refers into it and an error must leave the list as it was.
    std::vector<std::string> rest;
    bool logoDetail = false, titleDetail = false;
    std::string font;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool ours = a == "--logo" || a == "--logo-at" || a == "--logo-size" || a == "--title" ||
                          a == "--title-at" || a == "--font" || a == "--font-size" || a == "--font-color";
        if (!ours) {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size())
            return "missing value after " + a;
        // The value is taken whatever it looks like, so "--logo-at -5,3" reaches the pair parser
        // and is refused there as negative.
        const std::string v = args[++i];
        if (a == "--logo") {
            out.Logo.On = true;
            out.Logo.Path = QString::fromLocal8Bit(v.c_str());
        } else if (a == "--logo-at") {
            logoDetail = true;
            if (!ParsePair(v, out.Logo.X, out.Logo.Y, 100000))
                return "invalid place after --logo-at (X,Y): " + v;
        } else if (a == "--logo-size") {
            logoDetail = true;
            // The pair parser allows 0, which suits a position but not a size, hence the extra
            // lower bound.
            if (!ParsePair(v, out.Logo.Width, out.Logo.Height, 16384) || out.Logo.Width < 1 || out.Logo.Height < 1)
                return "invalid size after --logo-size (W,H): " + v;
        } else if (a == "--title") {
            out.Title.On = true;
            out.Title.Text = QString::fromLocal8Bit(v.c_str());
        } else if (a == "--title-at") {
            titleDetail = true;
            if (!ParsePair(v, out.Title.X, out.Title.Y, 100000))
                return "invalid place after --title-at (X,Y): " + v;
        } else if (a == "--font") {
            titleDetail = true;
            font = v;
        } else if (a == "--font-size") {
            titleDetail = true;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 1024)
                return "invalid font size (1 to 1024): " + v;
            out.Title.Size = static_cast<int>(n);
        } else if (a == "--font-color") {
            titleDetail = true;
            if (!ParseColor(v, out.Title.Color))
                return "invalid colour (#RRGGBB or #AARRGGBB): " + v;
        }
    }
    // These checks wait until the loop is over so that the options can come in any order, such as
    // --logo-at before --logo.
    if (out.Logo.On && out.Title.On)
        return "--logo and --title exclude each other";
    if (logoDetail && !out.Logo.On)
        return "--logo-at and --logo-size need --logo";
    if (titleDetail && !out.Title.On)
        return "--title-at and the --font options need --title";
    if (out.Logo.On && !QFileInfo(out.Logo.Path).isFile())
        return "logo file not found: " + out.Logo.Path.toStdString();
    if (out.Title.On) {
        QString path;
        // Without --font the first entry of the font listing is used, so the default depends on
        // what is installed. Either way, the resolved path must be an existing file.
        if (font.empty()) {
            const QStringList fonts = FontFiles(QString::fromLatin1(kFontFolder));
            if (fonts.isEmpty())
                return "no font file found; give one with --font";
            path = ResolveFontPath(QString::fromLatin1(kFontFolder), fonts.first());
        } else {
            path = ResolveFontPath(QString::fromLatin1(kFontFolder), QString::fromLocal8Bit(font.c_str()));
        }
        if (!QFileInfo(path).isFile())
            return "font file not found: " + path.toStdString();
        out.Title.FontFile = path;
    }
    args.swap(rest);
    return {};
}

std::string BuildOverlayFilters(const std::string& vf, const OverlayOptions& overlay,
                                std::unique_ptr<QTemporaryDir>& keep)
{
    QStringList entries;
    if (!vf.empty())
        entries << QString::fromStdString(vf);
    QString folder;
    // Only a logo needs the folder. For a title `keep` is left alone and the chain builder gets an
    // empty folder name. The caller must hold `keep` for as long as the filters are in use, since
    // destroying it deletes the folder.
    if (overlay.Logo.On) {
        keep = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantelo-logo-XXXXXX"));
        if (!keep->isValid())
            throw TChainError("cannot make a temporary folder for the logo");
        folder = keep->path();
    }
    return BuildVideoFilterChain(entries, overlay.Logo, overlay.Title, folder).Filters.toStdString();
}

}  // namespace vantelo::cli
