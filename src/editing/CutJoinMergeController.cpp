/*
 * Connects the cut, join and merge controls of one tab to the playback, the save path and two
 * background runs. Playback moves the position bar, and a user's move of that bar seeks playback,
 * with following_ keeping the two directions apart. The begin and end marks live in the shared
 * flags, and a cut turns them into a request for SaveController. Join and merge instead build
 * their own operation and start it on their own converter, with a job that lasts until the finish
 * callback or a failed start clears it.
 */
#include "CutJoinMergeController.h"

#include "CutJoinMergeTab.h"
#include "EditorController.h"
#include "SaveController.h"
#include "core/FileFilters.h"
#include "core/Prompts.h"
#include "core/THistGrid.h"
#include "core/TWindowCore.h"
#include "convert/TAVConverter.h"
#include "runtime/Dispatcher.h"
#include "operations/TCutOperation.h"
#include "operations/TJoinOperation.h"
#include "operations/TMergeOperation.h"
#include "operations/TOperationRun.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <cmath>

namespace vantelo {

namespace {
// Scales to the label's present size, so a later resize of the label does not rescale the picture.
// A null picture clears the label instead of leaving the old one.
void ShowPicture(QLabel* label, const QPixmap& picture)
{
    if (!picture.isNull())
        label->setPixmap(picture.scaled(label->size(), Qt::KeepAspectRatio));
    else
        label->clear();
}
}  // namespace

// Both runs are built from dereferenced converters, so the class must declare cnvAV and cnvAV2
// before join_ and merge_: members are initialised in declaration order, whatever the order
// written here.
CutJoinMergeController::CutJoinMergeController(TWindowCore& core, CutJoinMergeTab& tab, SaveController& save,
                                               EditorController& editor)
    : QObject(nullptr), core_(core), tab_(tab), save_(save), editor_(editor),
      cnvAV(std::make_unique<TAVConverter>(&DefaultDispatcher())),
      cnvAV2(std::make_unique<TAVConverter>(&DefaultDispatcher())),
      join_(std::make_unique<TOperationRun>(*cnvAV2, core.TempFolder())),
      merge_(std::make_unique<TOperationRun>(*cnvAV, core.TempFolder()))
{
    connect(core_.Playback, &TPlayback::FileOpened, this, [this] { FileOpened(); });
    connect(core_.Playback, &TPlayback::PositionChanged, this, [this](double s) { PositionChanged(s); });
    // joinJob_ is tested because it is set only from JoinClick until the finish or a failed start.
    join_->OnProgress = [this](int p) {
        tab_.ProgressBar2->setValue(p);
        if (joinJob_)
            joinJob_->SetValue(p);
    };
    join_->OnFinished = [this](const TRunResult& r) { JoinFinished(r); };
    merge_->OnProgress = [this](int p) {
        tab_.pbProgress->setValue(p);
        if (mergeJob_)
            mergeJob_->SetValue(p);
    };
    merge_->OnFinished = [this](const TRunResult& r) { MergeFinished(r); };

    connect(tab_.TrackBar3, &QSlider::valueChanged, this, [this](int v) { CutBarChanged(v); });
    connect(tab_.CutBegBtn, &QPushButton::clicked, this, [this] { BeginClick(); });
    connect(tab_.CutEndBtn, &QPushButton::clicked, this, [this] { EndClick(); });
    connect(tab_.CutSavBtn, &QPushButton::clicked, this, [this] { CutSaveClick(); });
    connect(tab_.VidJinBtn1, &QPushButton::clicked, this, [this] { JoinAddClick(); });
    connect(tab_.VidJinBtn2, &QPushButton::clicked, this, [this] { JoinClearClick(); });
    connect(tab_.VidJoinBtn, &QPushButton::clicked, this, [this] { JoinClick(); });
    connect(tab_.VidJinBtn, &QPushButton::clicked, this, [this] { ChooseVideo(); });
    connect(tab_.AudJinBtn, &QPushButton::clicked, this, [this] { ChooseAudio(); });
    connect(tab_.btnMerge, &QPushButton::clicked, this, [this] { MergeClick(); });
}

CutJoinMergeController::~CutJoinMergeController() { Stop(); }

// The callbacks go first so that stopping a converter cannot reach JoinFinished or MergeFinished,
// which open message boxes and touch the tab. Each converter that is not idle is then stopped and
// waited for, and the jobs are dropped last. The constructor installs the callbacks and nothing
// here puts them back, so this is a final shutdown.
void CutJoinMergeController::Stop()
{
    join_->OnFinished = nullptr;
    join_->OnProgress = nullptr;
    merge_->OnFinished = nullptr;
    merge_->OnProgress = nullptr;
    for (TAVConverter* c : {cnvAV.get(), cnvAV2.get()})
        if (c->State() != csNone) {
            c->Stop();
            c->WaitFor();
        }
    joinJob_.reset();
    mergeJob_.reset();
}

void CutJoinMergeController::FileOpened()
{
    // Set before the maximum changes, because lowering the maximum below the current value makes
    // the slider emit valueChanged, which would otherwise seek the file just opened.
    following_ = true;
    // The bar counts whole seconds: a duration of 12.7 gives a maximum of 12, and a negative one
    // gives 0.
    tab_.TrackBar3->setMaximum(std::max(0, static_cast<int>(core_.Playback->Duration())));
    if (tab_.TrackBar3->value() != 0)
        tab_.TrackBar3->setValue(0);
    following_ = false;
}

// Runs on each position report from playback. The fraction is dropped, so 7.9 seconds shows as 7,
// and following_ stops CutBarChanged from seeking back to that rounded second.
void CutJoinMergeController::PositionChanged(double seconds)
{
    following_ = true;
    tab_.TrackBar3->setValue(static_cast<int>(seconds));
    following_ = false;
    // Only worth copying when it is seen.
    if (tab_.Image3->isVisible()) {
        const QImage picture = core_.Playback->CurrentPicture();
        // A null picture keeps the last frame on screen.
        if (!picture.isNull())
            ShowPicture(tab_.Image3, QPixmap::fromImage(picture));
    }
}

void CutJoinMergeController::CutBarChanged(int value)
{
    // Only a move made by the user passes: moves from FileOpened and PositionChanged have
    // following_ set, and without a positive duration there is nothing to seek in.
    if (following_ || core_.Playback->Duration() <= 0)
        return;
    core_.Playback->Seek(value);
    const QImage picture = core_.Playback->CurrentPicture();
    if (!picture.isNull())
        ShowPicture(tab_.Image3, QPixmap::fromImage(picture));
}

// Takes the still from the preview label, not from playback, so the mark shows the frame the user
// was looking at. The order of the two marks is not checked until CutSaveClick.
void CutJoinMergeController::BeginClick()
{
    ShowPicture(tab_.Image4, tab_.Image3->pixmap());
    core_.Flags().BEGIN_CUT = tab_.TrackBar3->value();
    tab_.Label18->setText(QStringLiteral("Begin Pos: ") + QString::number(core_.Flags().BEGIN_CUT));
}

void CutJoinMergeController::EndClick()
{
    ShowPicture(tab_.Image5, tab_.Image3->pixmap());
    core_.Flags().END_CUT = tab_.TrackBar3->value();
    tab_.Label19->setText(QStringLiteral("End Pos: ") + QString::number(core_.Flags().END_CUT));
}

// Shared by cut, join and merge. An empty result means the dialog was cancelled, and each caller
// then gives up without starting anything.
QString CutJoinMergeController::AskOutput()
{
    TSaveDialog& dialog = core_.SaveDialog1;
    dialog.Filter = QString::fromLatin1(kVideoFileTypes) + kAudioFileTypes;
    dialog.FilterIndex = 6;
    if (!dialog.Execute(core_.Window))
        return {};
    return dialog.FileName;
}

// Checks everything that can refuse the cut before asking for a name, then adds the mark to the
// chain, prepares the save chains and hands the request to SaveController.
void CutJoinMergeController::CutSaveClick()
{
    QWidget* window = core_.Window;
    auto& flags = core_.Flags();
    // The save's own refusal, before anything is asked.
    if (save_.RefuseWhileRunning())
        return;
    if (flags.CURRENT_PATH.isEmpty()) {
        Prompts().ShowMessage(window, QStringLiteral("Please open the Audio/Video File to cut first."));
        return;
    }
    const int begin = flags.BEGIN_CUT, end = flags.END_CUT;
    // Equal marks are refused too, since a cut from 5 to 5 has no length.
    if (begin >= end) {
        Prompts().ShowMessage(window, QStringLiteral("Please choose a Begin position before the End position."));
        return;
    }
    const QString chosen = AskOutput();
    if (chosen.isEmpty())
        return;
    // The mark shows in the chain list; the chains built leave it out.
    editor_.Video.Chain << QStringLiteral("select=between(t\\,%1\\, %2)").arg(begin).arg(end);
    // With marks 10 and 25 the entry just added holds between(t\,10\, 25); the refresh follows so
    // that the list includes it.
    editor_.Refresh();
    if (!editor_.PrepareSaveChains())
        return;
    TCutOperation cut;
    cut.Source = flags.CURRENT_PATH;
    cut.Output = chosen;
    cut.Begin = begin;
    cut.End = end;
    // The exact box counts only when copying is chosen. Otherwise Mode keeps its default and the
    // profile and both filter chains are filled in.
    if (tab_.CutCopyChk->isChecked()) {
        // Packets are copied as they are: no profile, no filters.
        cut.Mode = tab_.CutExactChk->isChecked() ? TCutMode::Smart : TCutMode::Copy;
    } else {
        cut.Profile = save_.GetCurrProfile();
        cut.VideoFilters = editor_.SaveVideoChain();
        cut.AudioFilters = editor_.SaveAudioChain();
    }
    // The lambda captures the local cut by reference, so it is valid only while this function is
    // running.
    save_.StartRequest(
        [&] {
            QString notice;
            TRunRequest request = cut.Request(&notice);
            // The notice is known only once the request has been built, so it is passed on from
            // inside the lambda.
            save_.CompletionNote = notice;
            return request;
        },
        TJobKind::Cut);
    editor_.SaveAsked();
}

// Adds one file per click. List order becomes join order, and the same file may be added twice.
void CutJoinMergeController::JoinAddClick()
{
    const QStringList files = Prompts().OpenFiles(core_.Window, QStringLiteral("Open"), QString(),
                                                  QStringLiteral("Video Files (*.avi *.wmv *.mpg *.mp4 *.flv);;All Files (*)"),
                                                  QString(), false);
    if (!files.isEmpty())
        tab_.ListBox8->addItem(files.first());
}

void CutJoinMergeController::JoinClearClick() { tab_.ListBox8->clear(); }

// Checks only its own run; MergeClick does likewise with the other converter.
void CutJoinMergeController::JoinClick()
{
    if (join_->Running())
        return;
    TJoinOperation join;
    for (int i = 0; i < tab_.ListBox8->count(); ++i)
        join.Sources << tab_.ListBox8->item(i)->text();
    // What is missing is said before a name is asked for.
    if (join.Sources.size() < 2) {
        Prompts().ShowMessage(core_.Window, join.Sources.isEmpty()
                                                ? QStringLiteral("Please add the video files to join.")
                                                : QStringLiteral("Please add a second video file to join."));
        return;
    }
    join.Output = AskOutput();
    if (join.Output.isEmpty())
        return;
    QString error;
    try {
        tab_.ProgressBar2->setValue(0);
        // The job exists before the start, so progress and a cancel request have a target from the
        // outset.
        joinJob_ = core_.Activity.Begin(TJobKind::Join, QStringLiteral("Joining to ") + QFileInfo(join.Output).fileName());
        connect(joinJob_.get(), &TJob::CancelRequested, this, [this] { join_->Stop(); });
        // A start can fail by returned text or by exception; both end up in error, and an empty
        // text means the run has started.
        error = join_->Start(join.Request());
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    if (!error.isEmpty()) {
        joinJob_.reset();
        Prompts().ShowError(core_.Window, error);
        return;
    }
    // Disabled only after a successful start; JoinFinished enables it again.
    tab_.VidJoinBtn->setEnabled(false);
}

// The job is released and the button enabled before any message box opens, so the tab is already
// usable behind it. An outcome other than Done or Failed ends silently, with the bar left where it
// was.
void CutJoinMergeController::JoinFinished(const TRunResult& r)
{
    joinJob_.reset();
    tab_.VidJoinBtn->setEnabled(true);
    if (r.Outcome == TRunOutcome::Done) {
        tab_.ProgressBar2->setValue(100);
        core_.AddHistory(r.Record);
        Prompts().ShowMessage(core_.Window, QStringLiteral("Join OK!"));
    } else if (r.Outcome == TRunOutcome::Failed) {
        Prompts().ShowError(core_.Window, QStringLiteral("Could not join the video files - ") + r.Record.Output +
                                              QLatin1Char('\n') + r.Message);
    }
}

void CutJoinMergeController::ChooseVideo()
{
    const QStringList files =
        Prompts().OpenFiles(core_.Window, QStringLiteral("Open"), QString(),
                            QStringLiteral("AVI  Files (*.avi);;Flash Files (*.flv);;All Files (*)"), QString(), false);
    // A cancelled dialog returns no files and leaves the earlier choice in place.
    if (!files.isEmpty())
        tab_.edtVideo->setText(files.first());
}

void CutJoinMergeController::ChooseAudio()
{
    const QStringList files = Prompts().OpenFiles(core_.Window, QStringLiteral("Open"), QString(),
                                                  QStringLiteral("MP3 (*.mp3);;All Files (*)"), QString(), false);
    if (!files.isEmpty())
        tab_.edtAudio->setText(files.first());
}

void CutJoinMergeController::MergeClick()
{
    if (merge_->Running())
        return;
    TMergeOperation merge;
    merge.Audio = tab_.edtAudio->text();
    merge.Video = tab_.edtVideo->text();
    // With both fields empty the video is asked for first.
    if (merge.Audio.isEmpty() || merge.Video.isEmpty()) {
        Prompts().ShowMessage(core_.Window, merge.Video.isEmpty() ? QStringLiteral("Please choose the video file to merge.")
                                                                  : QStringLiteral("Please choose the audio file to merge."));
        return;
    }
    merge.Output = AskOutput();
    if (merge.Output.isEmpty())
        return;
    QString error;
    try {
        tab_.pbProgress->setValue(0);
        mergeJob_ = core_.Activity.Begin(TJobKind::Merge, QStringLiteral("Merging to ") + QFileInfo(merge.Output).fileName());
        connect(mergeJob_.get(), &TJob::CancelRequested, this, [this] { merge_->Stop(); });
        error = merge_->Start(merge.Request());
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    // On failure the job is dropped before the error is shown, and the button was never disabled,
    // so the user can try again at once.
    if (!error.isEmpty()) {
        mergeJob_.reset();
        Prompts().ShowError(core_.Window, error);
        return;
    }
    tab_.btnMerge->setEnabled(false);
}

// Mirrors JoinFinished for the merge; only a run that is Done enters the history.
void CutJoinMergeController::MergeFinished(const TRunResult& r)
{
    mergeJob_.reset();
    tab_.btnMerge->setEnabled(true);
    if (r.Outcome == TRunOutcome::Done) {
        tab_.pbProgress->setValue(100);
        core_.AddHistory(r.Record);
        Prompts().ShowMessage(core_.Window, QStringLiteral("Merge to - ") + r.Record.Output + QStringLiteral(" is OK!"));
    } else if (r.Outcome == TRunOutcome::Failed) {
        Prompts().ShowError(core_.Window, QStringLiteral("Could not merge to - ") + r.Record.Output +
                                              QLatin1Char('\n') + r.Message);
    }
}

}  // namespace vantelo
