// The main window's save dialog: its settings outlive one use, because "Save"
// and recording share it and each changes only what it needs (a recording's
// default extension and file name stay in force for the next save).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vantelo {

class TSaveDialog {
public:
    // Pairs "Description | patterns|" as the program writes them, patterns
    // separated by ';' (empty ones ignored).
    QString Filter;
    int FilterIndex = 1;  // 1-based, the pair shown first
    QString DefaultExt;   // without the dot
    QString FileName;     // the last chosen file (with its folder)
    QString InitialDir;

    // Asks through the prompts seam; false when cancelled (FileName kept).
    bool Execute(QWidget* parent);

    // Filter as a Qt file-dialog filter ("MP4 (*.mp4);;..."), in its order.
    QString QtFilter() const;
    // The entry of QtFilter() that FilterIndex selects (empty when out of range).
    QString SelectedFilter() const;
};

}  // namespace vantelo
