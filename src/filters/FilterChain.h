// The two filter strings of the editor: the video chain's entries followed by
// the logo or the title, and the audio chain. Also the logo's scaled copy and
// the title's font list.
//
//   entries ─┬─ logo on:  scaled copy in the temporary folder ─▶ movie … overlay
//            └─ title on: drawtext with font, text, place, size, colour
//   ─▶ one string in FFmpeg's filter-graph syntax
//
// Paths and texts are escaped for every parser they pass (drawtext's
// expansion, the filter's options, the graph), so any character in them stays
// data; a text or path without such characters reads as the plain pattern.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vantelo {

// A logo or title that cannot be used; the message is for the user.
class TChainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TLogoSettings {
    bool On = false;
    QString Path;       // the picture chosen
    int X = 25, Y = 25; // top left corner in the video
    int Width = 50, Height = 50;
};

struct TTitleSettings {
    bool On = false;
    QString Text = QStringLiteral("Test");  // lines joined with CR LF
    int X = 100, Y = 100;
    QString FontFile;   // a path (resolved with ResolveFontPath)
    int Size = 36;
    uint32_t Color = 0xFF000000;  // ARGB; the alpha byte is not used
};

struct TVideoChain {
    QString Filters;    // the string for the player or the converter
    QString LogoCopy;   // the scaled logo picture it reads; empty without a logo
};

// Builds the video filter string from `entries` and the logo or the title
// (the logo wins when both are on). A logo whose path names no file and a
// title that is blank are left out. With the logo, its scaled copy is written
// into `tempFolder` (the caller removes it when the string is no longer used).
// Throws TChainError when the logo is not a picture or the copy cannot be written.
TVideoChain BuildVideoFilterChain(const QStringList& entries, const TLogoSettings& logo, const TTitleSettings& title,
                                  const QString& tempFolder);
QString BuildAudioFilterChain(const QStringList& entries);

// The movie/overlay entry for a logo copy at `copyPath`, placed at x, y.
QString LogoEntry(const QString& copyPath, int x, int y);
// The drawtext entry.
QString TitleEntry(const QString& fontPath, const QString& text, int x, int y, int size, uint32_t argb);
// Joins the entries and the logo entry: alone the logo entry stays as it is;
// after other entries the chain's output is labelled and the logo overlaid on it.
QString JoinWithLogo(const QStringList& entries, const QString& logoCopy, int x, int y);

// Writes `picture` scaled to width x height (stretched) into `folder` under a
// name of [A-Za-z0-9._-] only: the picture's name, a random number, and
// ".png" when the picture has transparency, else ".jpg". Returns the path.
QString WriteLogoCopy(const QString& picture, int width, int height, const QString& folder);

// A font combo text as a path: a text beginning with "/" as it is, otherwise
// under `fontFolder`.
QString ResolveFontPath(const QString& fontFolder, const QString& comboText);
// The font files fontconfig lists (.ttf, .otf, .ttc), those under
// `fontFolder` relative to it, others as full paths; sorted, without repeats.
QStringList FontFiles(const QString& fontFolder);

// A font file of that list with the family and style of its first face.
struct TFontFace {
    QString File;    // as FontFiles gives it
    QString Family;  // "DejaVu Sans"; empty when fontconfig names none
    QString Style;   // "Bold Oblique"
    // "DejaVu Sans — Bold Oblique"; the file when there is no family.
    QString DisplayName() const;
};
// The same files in the same order as FontFiles, with their names.
std::vector<TFontFace> FontFaces(const QString& fontFolder);

// Tries `filters` in a graph like the player's (a picture of width x height,
// or a stereo sound); returns the library's message when it cannot be built,
// empty when it can (and for an empty string).
QString CheckVideoFilters(const QString& filters, int width, int height);
QString CheckAudioFilters(const QString& filters);

}  // namespace vantelo
