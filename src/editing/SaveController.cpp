/*
 * Runs one conversion at a time on a shared converter, either a save of the loaded file or an
 * operation another feature builds, and reports how it ended. Both entry points refuse while a run
 * is active, then pass a request to Start(), which takes a job token and starts the run. From
 * there the run calls back: progress goes to the token, and the end goes to Finished(), which
 * drops the token before it tells the user. A start that fails or throws also drops the token, so
 * the job does not stay open without a run.
 */
#include "SaveController.h"

#include "EditorController.h"
#include "EditorTab.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfile.h"
#include "convert/TAVProfileList.h"
#include "core/FileFilters.h"
#include "core/Prompts.h"
#include "core/TWindowCore.h"
#include "operations/TSaveOperation.h"

#include <QComboBox>
#include <QFileInfo>

namespace vantelo {

namespace {
const char* const kBusy = "A file is already being saved. Please wait until it is finished.";
}  // namespace

SaveController::SaveController(TWindowCore& core, EditorTab& editor, EditorController& chains,
                               TAVConverter& converter)
    : core_(core), editor_(editor), chains_(chains), converter_(converter), run_(converter, core.TempFolder())
{
    // Rows are added in the order of the profile list, because GetCurrProfile() uses the combo's
    // row number as the list index.
    for (int i = 0; i < core_.Profiles->ProfileCount(); ++i)
        editor_.CMBPROFILE->addItem(QString::fromStdString(core_.Profiles->Profiles(i)->Description));
    editor_.CMBPROFILE->setCurrentIndex(0);
    core_.SaveDialog1.DefaultExt = QStringLiteral("mp4");

    // There is no token between runs, so progress is passed on only while one is held.
    run_.OnProgress = [this](int p) {
        if (job_)
            job_->SetValue(p);
    };
    run_.OnFinished = [this](const TRunResult& r) { Finished(r); };
}

// The converter is borrowed and lives on, so its run has to end before the object its callbacks
// point to goes away.
SaveController::~SaveController() { Stop(); }

void SaveController::Stop()
{
    // The callbacks go first, so that the end of the run brought about below does not reach
    // Finished() and put up a message.
    run_.OnFinished = nullptr;
    run_.OnProgress = nullptr;
    if (converter_.State() != csNone) {
        converter_.Stop();
        converter_.WaitFor();
    }
    job_.reset();
}

QString SaveController::Start(TRunRequest request, TJobKind kind, const QString& text)
{
    job_ = core_.Activity.Begin(kind, text);
    // Connected for each start, since each start takes a new token. Cancel only asks the converter
    // to stop; the token stays until Finished() drops it.
    connect(job_.get(), &TJob::CancelRequested, this, [this] {
        if (converter_.State() != csNone)
            converter_.Stop();
    });
    // An empty text means the run started. On an error no run will reach Finished(), so the token
    // is dropped here; if the call throws instead, the callers drop it in their catch blocks.
    QString error = run_.Start(std::move(request));
    if (!error.isEmpty())
        job_.reset();
    return error;
}

TAVProfile* SaveController::GetCurrProfile() const
{
    // The index is -1 when the combo has no selection, and the upper check keeps a row without a
    // matching profile from reading past the list.
    const int index = editor_.CMBPROFILE->currentIndex();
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
    // Only an empty folder is filled in with that of the source; a folder set earlier is kept.
    if (dialog.InitialDir.isEmpty())
        dialog.InitialDir = QFileInfo(flags.CURRENT_PATH).absolutePath();
    if (!dialog.Execute(window))
        return;

    TSaveOperation save;
    save.Source = flags.CURRENT_PATH;
    save.Output = dialog.FileName;
    // May be null here, so it is checked before OutputPath() and Request() are used.
    save.Profile = GetCurrProfile();
    save.VideoFilters = chains_.SaveVideoChain();
    save.AudioFilters = chains_.SaveAudioChain();
    if (!save.Profile) {
        Prompts().ShowMessage(window, QStringLiteral("Please choose a profile to save in."));
        return;
    }
    // The checks below use the path the operation will write, which can differ from the name
    // picked in the dialog.
    const QString finalPath = save.OutputPath();
    if (TOperationRun::SameFile(finalPath, flags.CURRENT_PATH)) {
        Prompts().ShowError(window, QStringLiteral("The Audio/Video File cannot be saved over itself - ") + finalPath);
        return;
    }
    // The dialog asked about the name typed; a different name it did not see.
    if (!TOperationRun::SameFile(finalPath, dialog.FileName) && QFileInfo::exists(finalPath) &&
        !Prompts().AskYesNo(window, finalPath + QStringLiteral(" already exists.\nDo you want to replace it?")))
        return;

    // Drops the note of an earlier run, which would otherwise show up in this save's message.
    CompletionNote.clear();
    QString error;
    try {
        error = Start(save.Request(), TJobKind::Save, QStringLiteral("Saving ") + QFileInfo(finalPath).fileName());
    } catch (const std::exception& e) {
        job_.reset();
        error = QString::fromStdString(e.what());
    }
    if (!error.isEmpty())
        Prompts().ShowError(window, error);
}

bool SaveController::RefuseWhileRunning()
{
    if (!run_.Running())
        return false;
    Prompts().ShowMessage(core_.Window, QString::fromLatin1(kBusy));
    return true;
}

// Calls `build` only after the busy check and after the note is cleared. A note set before this
// call is therefore lost, while one set inside `build` is kept for the run.
bool SaveController::StartRequest(const std::function<TRunRequest()>& build, TJobKind kind)
{
    QWidget* window = core_.Window;
    if (RefuseWhileRunning())
        return false;
    QString error;
    CompletionNote.clear();
    try {
        TRunRequest request = build();
        // Read before the request is moved into Start(). Without an output path the name stays
        // empty and the text is just "Cutting ".
        const QString name = request.Record.Output.isEmpty() ? QString() : QFileInfo(request.Record.Output).fileName();
        error = Start(std::move(request), kind, QStringLiteral("Cutting ") + name);
    } catch (const std::exception& e) {
        job_.reset();
        error = QString::fromStdString(e.what());
    }
    if (error.isEmpty())
        return true;
    Prompts().ShowError(window, error);
    return false;
}

void SaveController::Finished(const TRunResult& r)
{
    // Dropped for every outcome and before any message is shown.
    job_.reset();
    QWidget* window = core_.Window;
    switch (r.Outcome) {
    case TRunOutcome::Done:
        // value(0) gives an empty text when the list is empty. The path changes only on success,
        // so after a failed or cancelled run WrittenPath() still names the last file written.
        written_ = r.Written.value(0);
        core_.AddHistory(r.Record);
        Prompts().ShowMessage(window, QStringLiteral("Saved Audio/Video File as - ") + written_ +
                                          (CompletionNote.isEmpty() ? QString() : QLatin1Char('\n') + CompletionNote) +
                                          (r.Note.isEmpty() ? QString() : QLatin1Char('\n') + r.Note));
        break;
    case TRunOutcome::Failed:
        // Names the input when the record has no output path.
        Prompts().ShowError(window, QStringLiteral("Could not save Audio/Video File as - ") +
                                        (r.Record.Output.isEmpty() ? r.Record.Input1 : r.Record.Output) +
                                        QLatin1Char('\n') + r.Message);
        break;
    // Other outcomes end without a message or a History record.
    default:
        break;
    }
}

}  // namespace vantelo
