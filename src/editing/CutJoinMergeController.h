// The "Cut/Join/Merge" tab's behaviour.
//
//   cut bar ─ follows the player; a change by the user seeks and shows the picture
//   Begin / End ─▶ BEGIN_CUT / END_CUT (whole seconds) and their pictures
//   Cut/Save ─▶ dialog ─▶ TCutOperation ─▶ SaveController (AVConverter1, a Cut job, "C")
//   Join     ─▶ dialog ─▶ TJoinOperation  ─▶ own run on cnvAV2 (ProgressBar2, "J")
//   Merge    ─▶ dialog ─▶ TMergeOperation ─▶ own run on cnvAV  (pbProgress, "M")
// Join and merge each hold a job token of the core's activity while they run.
//
// Messages and History records follow only a successful run; the records are
// the ones taken when the run started. UI thread only.
#pragma once

#include "core/TFeature.h"

#include "core/TActivity.h"

#include <QObject>
#include <memory>

namespace vantelo {

class CutJoinMergeTab;
class EditorController;
class SaveController;
class TAVConverter;
class TOperationRun;
class TWindowCore;
struct TRunResult;

class CutJoinMergeController : public QObject, public TFeature {
    Q_OBJECT
public:
    // `save` runs the cut with `editor`'s chains. The merging (cnvAV) and
    // joining (cnvAV2) converters are its own; their events reach the UI thread.
    CutJoinMergeController(TWindowCore& core, CutJoinMergeTab& tab, SaveController& save, EditorController& editor);
    ~CutJoinMergeController() override;

    // Stops a running join or merge and waits for it; nothing is reported after.
    void Stop() override;

    void CutBarChanged(int value);
    void BeginClick();
    void EndClick();
    void CutSaveClick();
    void JoinAddClick();
    void JoinClearClick();
    void JoinClick();
    void ChooseVideo();
    void ChooseAudio();
    void MergeClick();

    TOperationRun& JoinRun() { return *join_; }
    TAVConverter& MergeConverter() { return *cnvAV; }
    TAVConverter& JoinConverter() { return *cnvAV2; }
    TOperationRun& MergeRun() { return *merge_; }

private:
    void FileOpened();
    void PositionChanged(double seconds);
    void JoinFinished(const TRunResult& result);
    void MergeFinished(const TRunResult& result);
    // Asks for the output with the save dialog; empty when cancelled.
    QString AskOutput();

    TWindowCore& core_;
    CutJoinMergeTab& tab_;
    SaveController& save_;
    EditorController& editor_;
    std::unique_ptr<TAVConverter> cnvAV;   // merging
    std::unique_ptr<TAVConverter> cnvAV2;  // joining
    std::unique_ptr<TOperationRun> join_;
    TJobToken joinJob_;
    TJobToken mergeJob_;
    std::unique_ptr<TOperationRun> merge_;
    bool following_ = false;  // the bar is moved by the player, not the user
};

}  // namespace vantelo
