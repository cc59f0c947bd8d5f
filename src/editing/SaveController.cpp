/*
 * Runs saves and other operations one at a time on a shared converter and reports them to the
 * user. SaveClick() and StartRequest() both refuse while a run is active, build a request, show
 * the bar and pass the request to run_. After that, control returns through the callbacks set in
 * the constructor: progress moves the bar, and Finished() hides it and shows the result.
 * FRMCUTMRGJOIN and CompletionNote belong to one run, so both are reset before Start().
 */
#include "SaveController.h"

#include "EditorTab.h"
#include "convert/TAVProfile.h"
#include "convert/TAVProfileList.h"
#include "core/FileFilters.h"
#include "core/Prompts.h"
#include "core/TWindowCore.h"
#include "operations/TSaveOperation.h"

#include <QComboBox>
#include <QFileInfo>
#include <QProgressBar>

namespace vantelo {

namespace {
const char* const kBusy = "A file is already being saved. Please wait until it is finished.";
}  // namespace

SaveController::SaveController(TWindowCore& core, EditorTab& editor, QProgressBar* progressBar,
                               TAVConverter& converter)
    : core_(core), editor_(editor), bar_(progressBar), run_(converter, core.TempFolder())
{
    // Rows are added in list order, so row i of the combo is profile i; GetCurrProfile() depends
    // on this, and sorting the combo would select wrong profiles.
    for (int i = 0; i < core_.Profiles->ProfileCount(); ++i)
        editor_.CMBPROFILE->addItem(QString::fromStdString(core_.Profiles->Profiles(i)->Description));
    editor_.CMBPROFILE->setCurrentIndex(0);
    core_.SaveDialog1.DefaultExt = QStringLiteral("mp4");

    run_.OnProgress = [this](int p) {
        if (bar_->value() != p)
            bar_->setValue(p);
    };
    run_.OnFinished = [this](const TRunResult& r) { Finished(r); };
    // A new file in the player leaves a save that is still running in view.
    if (core_.Playback)
        connect(core_.Playback, &TPlayback::FileOpened, this, [this] {
            if (!run_.Running())
                bar_->hide();
        });
}

// Both callbacks capture this. They are cleared here because run_ is destroyed only after this
// body, and nothing it does then may reach Finished() or the bar.
SaveController::~SaveController()
{
    // The run stops with its converter; nothing is reported any more.
    run_.OnFinished = nullptr;
    run_.OnProgress = nullptr;
}

TAVProfile* SaveController::GetCurrProfile() const
{
    const int index = editor_.CMBPROFILE->currentIndex();
    // An empty combo reports index -1, and the list may be shorter than the combo; both give null,
    // which SaveClick() answers with a message.
    if (index < 0 || index >= core_.Profiles->ProfileCount())
        return nullptr;
    return core_.Profiles->Profiles(index);
}

void SaveController::SaveClick()
{
    QWidget* window = core_.Window;
    auto& flags = core_.Flags();
    // The converter takes new options only between runs.
    if (run_.Running()) {
        Prompts().ShowMessage(window, QString::fromLatin1(kBusy));
        return;
    }
    if (flags.CURRENT_PATH.isEmpty()) {
        Prompts().ShowMessage(window, QStringLiteral("Please open the Audio/Video File to save first."));
        return;
    }

    TSaveDialog& dialog = core_.SaveDialog1;
    dialog.Filter = QString::fromLatin1(kVideoFileTypes) + kAudioFileTypes + kPictureFileTypes;
    dialog.FilterIndex = 6;
    if (dialog.InitialDir.isEmpty())
        dialog.InitialDir = QFileInfo(flags.CURRENT_PATH).absolutePath();
    if (!dialog.Execute(window))
        return;

    TSaveOperation save;
    save.Source = flags.CURRENT_PATH;
    save.Output = dialog.FileName;
    save.Profile = GetCurrProfile();
    // Calling an empty std::function throws, so an unset chain is replaced by empty text.
    save.VideoFilters = VideoFilterChain ? VideoFilterChain() : QString();
    save.AudioFilters = AudioFilterChain ? AudioFilterChain() : QString();
    if (!save.Profile) {
        Prompts().ShowMessage(window, QStringLiteral("Please choose a profile to save in."));
        return;
    }
    const QString finalPath = save.OutputPath();
    // The check uses the path that will be written, which can differ from the name typed. Writing
    // over the source would destroy the file being read.
    if (TOperationRun::SameFile(finalPath, flags.CURRENT_PATH)) {
        Prompts().ShowError(window, QStringLiteral("The Audio/Video File cannot be saved over itself - ") + finalPath);
        return;
    }
    // The dialog asked about the name typed; a different name it did not see.
    if (!TOperationRun::SameFile(finalPath, dialog.FileName) && QFileInfo::exists(finalPath) &&
        !Prompts().AskYesNo(window, finalPath + QStringLiteral(" already exists.\nDo you want to replace it?")))
        return;

    bar_->show();
    bar_->setValue(0);
    flags.FRMCUTMRGJOIN = 0;
    CompletionNote.clear();
    QString error;
    // A failure can arrive as an exception or as returned text; both end up in error, so one
    // branch hides the bar and tells the user.
    try {
        error = run_.Start(save.Request());
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    if (!error.isEmpty()) {
        bar_->hide();
        Prompts().ShowError(window, error);
    }
}

bool SaveController::RefuseWhileRunning()
{
    if (!run_.Running())
        return false;
    Prompts().ShowMessage(core_.Window, QString::fromLatin1(kBusy));
    return true;
}

bool SaveController::StartRequest(const std::function<TRunRequest()>& build, int operationCode)
{
    QWidget* window = core_.Window;
    if (RefuseWhileRunning())
        return false;
    QString error;
    // Cleared before build() runs, so build() can set a note for this run; a note set before
    // calling StartRequest() is lost.
    CompletionNote.clear();
    try {
        // Built before the flag is touched: if build() throws, FRMCUTMRGJOIN keeps its former
        // value.
        TRunRequest request = build();
        bar_->show();
        bar_->setValue(0);
        core_.Flags().FRMCUTMRGJOIN = operationCode;
        error = run_.Start(std::move(request));
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    if (error.isEmpty())
        return true;
    bar_->hide();
    Prompts().ShowError(window, error);
    return false;
}

void SaveController::Finished(const TRunResult& r)
{
    bar_->hide();
    QWidget* window = core_.Window;
    // Any other outcome just hides the bar: no message, no History record, and WrittenPath() still
    // names the earlier file.
    switch (r.Outcome) {
    case TRunOutcome::Done:
        written_ = r.Written.value(0);
        bar_->setValue(100);
        core_.AddHistory(r.Record);
        Prompts().ShowMessage(window, QStringLiteral("Saved Audio/Video File as - ") + written_ +
                                          (CompletionNote.isEmpty() ? QString() : QLatin1Char('\n') + CompletionNote) +
                                          (r.Note.isEmpty() ? QString() : QLatin1Char('\n') + r.Note));
        break;
    case TRunOutcome::Failed:
        // A run without an output name is reported by its first input instead.
        Prompts().ShowError(window, QStringLiteral("Could not save Audio/Video File as - ") +
                                        (r.Record.Output.isEmpty() ? r.Record.Input1 : r.Record.Output) +
                                        QLatin1Char('\n') + r.Message);
        break;
    default:
        break;
    }
}

}  // namespace vantelo
