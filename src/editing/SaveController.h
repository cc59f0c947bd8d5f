// "Save": converts the file loaded in the player (CURRENT_PATH) into the
// profile chosen in CMBPROFILE, with the editor's filter chains, on the main
// window's AVConverter1, holding a job token of the core's activity while it
// runs and writing the History record when it succeeds.
//
//   SaveBtn ─▶ SaveClick: dialog ─▶ TSaveOperation ─▶ TOperationRun (AVConverter1)
//   run ─▶ job token (progress, Cancel) · finished: message + History record
//
// UI thread only; the converter must raise its events there.
#pragma once

#include "core/TFeature.h"

#include "core/TActivity.h"
#include "operations/TOperationRun.h"

#include <QObject>
#include <functional>

namespace vantelo {

class EditorController;
class EditorTab;
class TAVConverter;
class TAVProfile;
class TWindowCore;

class SaveController : public QObject, public TFeature {
    Q_OBJECT
public:
    // Borrows everything; `chains` gives the editor's filter chains and
    // `converter` must outlive this object.
    SaveController(TWindowCore& core, EditorTab& editor, EditorController& chains, TAVConverter& converter);
    ~SaveController() override;

    // Stops a running save or cut and waits for it; nothing is reported after.
    void Stop() override;

    // The profile of the list whose index is the combo's selected index; null when none.
    TAVProfile* GetCurrProfile() const;

    // The "Save" button.
    void SaveClick();
    // Starts another operation on the same converter (the cut), with the same
    // busy refusal, progress bar and completion (message, History record).
    // `build` may throw with the user's message. False, after telling the
    // user, when nothing started.
    bool StartRequest(const std::function<TRunRequest()>& build, TJobKind kind);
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
    QString Start(TRunRequest request, TJobKind kind, const QString& text);

    TWindowCore& core_;
    EditorTab& editor_;
    EditorController& chains_;
    TAVConverter& converter_;
    TOperationRun run_;
    TJobToken job_;  // held while the run holds the converter
    QString written_;
};

}  // namespace vantelo
