// "Save": converts the file loaded in the player (CURRENT_PATH) into the
// profile chosen in CMBPROFILE, with the editor's filter chains, on the main
// window's AVConverter1, showing the run in ProgressBar1 and writing the
// History record when it succeeds.
//
//   SaveBtn ─▶ SaveClick: dialog ─▶ TSaveOperation ─▶ TOperationRun (AVConverter1)
//   run ─▶ progress bar · finished: message + History record
//
// UI thread only; the converter must raise its events there.
#pragma once

#include "operations/TOperationRun.h"

#include <QObject>
#include <functional>

class QProgressBar;

namespace vantelo {

class EditorTab;
class TAVConverter;
class TAVProfile;
class TWindowCore;

class SaveController : public QObject {
    Q_OBJECT
public:
    // Borrows everything; `converter` must outlive this object.
    SaveController(TWindowCore& core, EditorTab& editor, QProgressBar* progressBar, TAVConverter& converter);
    ~SaveController() override;

    // The editor's filter chains; empty text (or no function) = no filter.
    std::function<QString()> VideoFilterChain;
    std::function<QString()> AudioFilterChain;

    // The profile of the list whose index is the combo's selected index; null when none.
    TAVProfile* GetCurrProfile() const;

    // The "Save" button.
    void SaveClick();
    // Starts another operation on the same converter (the cut), with the same
    // busy refusal, progress bar and completion (message, History record).
    // `build` may throw with the user's message. False, after telling the
    // user, when nothing started.
    bool StartRequest(const std::function<TRunRequest()>& build, int operationCode);
    // Added to the completion message of the run started next (a copy cut
    // names the key frame it starts at); cleared by every start.
    QString CompletionNote;
    // True, after telling the user, while a run holds the converter.
    bool RefuseWhileRunning();
    TOperationRun& Run() { return run_; }
    // The file the last successful run wrote.
    const QString& WrittenPath() const { return written_; }

private:
    void Finished(const TRunResult& result);

    TWindowCore& core_;
    EditorTab& editor_;
    QProgressBar* bar_;
    TOperationRun run_;
    QString written_;
};

}  // namespace vantelo
