// The fixed lists of the filter editor: the video and audio catalogues, the
// colour list and the two stereoscopic layout lists.
#pragma once

#include <QStringList>

namespace vantelo {

// 48 video filter descriptions, sorted.
const QStringList& VideoCatalogue();
// 20 audio filter descriptions, in their fixed (unsorted) order.
const QStringList& AudioCatalogue();
// The colour names of the video editor's colour list.
const QStringList& ColourList();
// "code - description" rows: 14 input layouts and 32 output layouts.
const QStringList& InputLayouts3D();
const QStringList& OutputLayouts3D();
// The code of a layout row: its text up to the first "-", trimmed.
QString LayoutCode(const QString& row);

}  // namespace vantelo
