// The program's looks: style files ("<Name>.Style", Qt style sheets) in the
// styles folder, and the colours of the two history grids.
#pragma once

#include "data/MainState.h"

#include <QColor>
#include <QStringList>
#include <cstdint>

class QTableView;

namespace vantelo {

// Names of the style files shipped with the program ("Air.Style", ...).
QStringList BundledStyleFiles();
// Copies every shipped style file that is missing into `stylePath`; files the
// user already has are left as they are. Returns how many were written.
int InstallStyleFiles(const QString& stylePath);
// Loads `stylePath` + `styleName` as the application's style sheet when the
// file exists; returns false (and leaves the current look) otherwise.
bool ApplyStyleFile(const QString& stylePath, const QString& styleName);
// "Coral Crystal" -> "CoralCrystal.Style": one blank removed, extension appended.
QString StyleFileFromEntry(const QString& entry);

// The contrast ratio of two opaque colours (1..21), from their relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);
// Black or white, whichever has the higher contrast on `background`: one of
// them always reaches 4.5:1.
QColor ReadableOn(const QColor& background);
// Grid text colour on the grid fill `fill` (ARGB; a fill that is not opaque
// is taken over white), in every style.
uint32_t GridTextColor(uint32_t fill);
// "rgba(r, g, b, a)" for a style sheet.
QString Rgba(const QColor& c);
// Applies the fill GRIDGRAD_COLOR and its text colour to both grids (either
// may be null): columns 100 wide, rows 30 high, ID hidden.
void SetGridColor(const TMainState& state, QTableView* grid1, QTableView* grid2);

}  // namespace vantelo
