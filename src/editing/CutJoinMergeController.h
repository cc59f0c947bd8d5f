// The "Cut/Join/Merge" tab's behaviour.
//
//   cut bar ─ follows the player; a change by the user seeks and shows the picture
//   Begin / End ─▶ BEGIN_CUT / END_CUT (whole seconds) and their pictures
//   Cut/Save ─▶ dialog ─▶ TCutOperation ─▶ SaveController (AVConverter1, ProgressBar1, "C")
//   Join     ─▶ dialog ─▶ TJoinOperation  ─▶ own run on cnvAV2 (ProgressBar2, "J")
//   Merge    ─▶ dialog ─▶ TMergeOperation ─▶ own run on cnvAV  (pbProgress, "M")
//
// Messages and History records follow only a successful run; the records are
// the ones taken when the run started. UI thread only.
#pragma once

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

class CutJoinMergeController : public QObject {
    Q_OBJECT
public:
    // `mergeConverter` (cnvAV) and `joinConverter` (cnvAV2) are borrowed and
    // must outlive this object; their events must reach the UI thread.
    CutJoinMergeController(TWindowCore& core, CutJoinMergeTab& tab, TAVConverter& mergeConverter,
                           TAVConverter& joinConverter, QObject* parent = nullptr);
    ~CutJoinMergeController() override;

    // The save that runs the cut and the editor whose chains it takes.
    SaveController* Save = nullptr;
    EditorController* Editor = nullptr;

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
    std::unique_ptr<TOperationRun> join_;
    std::unique_ptr<TOperationRun> merge_;
    bool following_ = false;  // the bar is moved by the player, not the user
};

}  // namespace vantelo
