// The program's looks: style files ("<Name>.Style", Qt style sheets) in the
// styles folder, and the colours of the two history grids.
#pragma once

#include "data/MainState.h"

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

// Grid text colour of a style file (exact, case-sensitive name). A style
// outside the table gets black or white, whichever reads better on `fill`.
uint32_t GridTextColor(const QString& styleName, uint32_t fill);
// Applies the text colour of STYLE_NAME and the fill GRIDGRAD_COLOR to both
// grids (either may be null): columns 100 wide, rows 30 high, ID hidden.
void SetGridColor(const TMainState& state, QTableView* grid1, QTableView* grid2);

}  // namespace vantelo
