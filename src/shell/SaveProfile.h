// "Save": converts the file loaded in the player (CURRENT_PATH) into the
// profile chosen in CMBPROFILE, on the main window's AVConverter1, showing the
// run in ProgressBar1 and logging it in the History table when it succeeds.
// The same completion handling serves a cut that runs on AVConverter1.
//
//   SaveBtn ─▶ SaveClick: dialog ─▶ fresh options + ApplyProfile ─▶ Convert
//   AVConverter1 (worker) ─runSync─▶ Progress / Error / Complete / Stopped (UI)
//
// The output is written under a temporary name beside the chosen file and
// renamed when the run has succeeded, so a failed or stopped save never leaves
// a half-written file under the chosen name nor destroys the file it replaces.
//
// UI thread only; the converter must raise its events there (the program's
// dispatcher).
#pragma once

#include <QString>
#include <functional>

class QProgressBar;
class QWidget;

namespace vantelo {

class TAVConverter;
class TAVProfile;
class TSaveDialog;
struct TMainState;

class TSaveProfile {
public:
    // Borrows everything; installs its handlers on `converter`, which must
    // therefore be destroyed first (its destructor stops a run and raises
    // OnStopped, which removes the partial file).
    TSaveProfile(QWidget* window, TMainState& state, TAVConverter& converter, TSaveDialog& dialog,
                 QProgressBar* progressBar);
    TSaveProfile(const TSaveProfile&) = delete;
    TSaveProfile& operator=(const TSaveProfile&) = delete;

    // The profile selected in the combo; null when none is.
    std::function<TAVProfile*()> CurrentProfile;
    // The editor's filter chains; empty text (or no function) = no filter.
    std::function<QString()> VideoFilterChain;
    std::function<QString()> AudioFilterChain;
    // Appends a History record; true when it was written.
    std::function<bool(const QString& operation, const QString& input1, const QString& input2,
                       const QString& output)>
        AddHistoryRecord;

    // The "Save" button.
    void SaveClick();

    // For a run started elsewhere on the same converter (a cut): `finalPath`
    // is what the user asked for, `workPath` what the converter writes (the
    // same path when no renaming is wanted).
    void Track(const QString& finalPath, const QString& workPath);

    // The converter's events.
    void Progress();
    void Error(const std::string& message, const std::string& lastError);
    void Complete();
    void Stopped();

    // The file the last successful run wrote.
    const QString& WrittenPath() const { return FWrittenPath; }

private:
    void Finish();
    void Discard();

    QWidget* FWindow;
    TMainState& FState;
    TAVConverter& FConverter;
    TSaveDialog& FDialog;
    QProgressBar* FProgressBar;

    QString FFinalPath;  // the run's output as the user will see it
    QString FWorkPath;   // the name the converter writes to
    QString FWrittenPath;
    bool FFailed = false;
};

// `chosen`'s folder and name with the extension replaced by `extension`
// (".mp4"); a name without an extension gets it appended. An empty extension
// leaves the name as it is.
QString OutputPathFor(const QString& chosen, const QString& extension);

}  // namespace vantelo
