/*
 * Starts a conversion from a click and settles its outcome when the converter's events arrive.
 * SaveClick checks the state, asks for a name, prepares the options and calls Convert; the
 * handlers installed by the constructor then lead to Finish or Discard. The two paths and the
 * failure flag describe one run at a time and are set by Track. An empty work path means that
 * there is no partial file left to remove.
 */
#include "SaveProfile.h"

#include "MainState.h"
#include "Prompts.h"
#include "TSaveDialog.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>

namespace vantelo {

namespace {

// Labels and patterns alternate, divided by '|'. This list and the audio one end with '|' so that
// the next can be appended directly; the picture list comes last and needs none.
const char* const kVideoFilter =
    "MP4 | *.mp4;|WMV | *.wmv;|MPG | *.mpg;|AVI | *.avi;|FLV | *.flv;|All Video Files | "
    "*.avi;*.wmv;*.mpg;*.mp4;*.flv|";
const char* const kAudioFilter =
    "MP3 | *.mp3;|WMA | *.wma;|WMV | *.wmv;|MPG | *.mpg;|WAV | *.wav;|All Audio Files | "
    "*.wma;*.mid;*.rmi;*.wav;*.mp3|";
const char* const kPictureFilter =
    "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif | *.tif;|Wmf | "
    "*.wmf;|All Picture Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.wmf";

// Canonical paths see through symbolic links but are empty for a missing file, so they count only
// when both exist. Otherwise the cleaned absolute paths are compared: "/a/b/../c.mp4" equals
// "/a/c.mp4".
bool SameFile(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

// A unique name beside `finalPath` that keeps its extension, so that the
// muxer chosen from the name is the same: "clip.partial-Ab12Cd.mp4".
QString WorkPathFor(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QTemporaryFile temp(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                        QStringLiteral(".partial-XXXXXX") + suffix);
    // Opening creates the file, which reserves the name and shows that the folder can be written
    // to. With auto-removal off it outlives this object, so the caller has to rename or remove it.
    // An empty result means that it could not be created.
    temp.setAutoRemove(false);
    if (!temp.open())
        return {};
    const QString name = temp.fileName();
    temp.close();
    return name;
}

}  // namespace

QString OutputPathFor(const QString& chosen, const QString& extension)
{
    if (extension.isEmpty())
        return chosen;
    // For "/v/clip.avi" the slash is at 2 and the dot at 7, so ".avi" is replaced. For "/a.b/clip"
    // the dot at 2 lies before the slash at 4, so the extension is appended. Without a slash the
    // index is -1 and the same test holds.
    const int slash = chosen.lastIndexOf(QLatin1Char('/'));
    const int dot = chosen.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the name (".clip") is not an extension.
    const bool hasExtension = dot > slash + 1;
    return (hasExtension ? chosen.left(dot) : chosen) + extension;
}

TSaveProfile::TSaveProfile(QWidget* window, TMainState& state, TAVConverter& converter, TSaveDialog& dialog,
                           QProgressBar* progressBar)
    : FWindow(window), FState(state), FConverter(converter), FDialog(dialog), FProgressBar(progressBar)
{
    FConverter.OnProgress = [this](TAVConverter*) { Progress(); };
    FConverter.OnError = [this](TAVConverter*, const std::string& message, const std::string& last, bool& handled) {
        Error(message, last);
        handled = true;
    };
    FConverter.OnComplete = [this](TAVConverter*) { Complete(); };
    FConverter.OnStopped = [this](TAVConverter*) { Stopped(); };
}

void TSaveProfile::SaveClick()
{
    // The converter takes new options only between runs.
    if (FConverter.State() != csNone) {
        Prompts().ShowMessage(FWindow, QStringLiteral("A file is already being saved. Please wait until it is finished."));
        return;
    }
    if (FState.CURRENT_PATH.isEmpty()) {
        Prompts().ShowMessage(FWindow, QStringLiteral("Please open the Audio/Video File to save first."));
        return;
    }

    FDialog.Filter = QString::fromLatin1(kVideoFilter) + kAudioFilter + kPictureFilter;
    // The index counts from 1, and the sixth pair is "All Video Files".
    FDialog.FilterIndex = 6;
    if (FDialog.InitialDir.isEmpty())
        FDialog.InitialDir = QFileInfo(FState.CURRENT_PATH).absolutePath();
    if (!FDialog.Execute(FWindow))
        return;

    TAVProfile* profile = CurrentProfile ? CurrentProfile() : nullptr;
    if (!profile) {
        Prompts().ShowMessage(FWindow, QStringLiteral("Please choose a profile to save in."));
        return;
    }

    // Where the user chose, with the profile's extension.
    const QString finalPath = OutputPathFor(FDialog.FileName, QString::fromStdString(profile->Extension()));
    // The final rename would otherwise replace the very file being read.
    if (SameFile(finalPath, FState.CURRENT_PATH)) {
        Prompts().ShowError(FWindow, QStringLiteral("The Audio/Video File cannot be saved over itself - ") + finalPath);
        return;
    }
    // The dialog asked about the name typed; a different name it did not see.
    if (!SameFile(finalPath, FDialog.FileName) && QFileInfo::exists(finalPath) &&
        !Prompts().AskYesNo(FWindow, finalPath + QStringLiteral(" already exists.\nDo you want to replace it?")))
        return;
    // From here on a file exists on disk, so each early exit has to remove it.
    const QString workPath = WorkPathFor(finalPath);
    if (workPath.isEmpty()) {
        Prompts().ShowError(FWindow, QStringLiteral("Cannot write into the folder of - ") + finalPath);
        return;
    }

    // Every save starts from fresh options: the converter is reused for other
    // jobs, and a profile sets only what it is about (an audio profile would
    // otherwise keep the container an earlier video profile forced).
    FConverter.ConvertOptions = TAVConvertOptions();
    try {
        profile->ApplyProfile(FConverter);
    } catch (const std::exception& e) {
        // Track has not run yet, so Discard would not know this path.
        QFile::remove(workPath);
        Prompts().ShowError(FWindow, QString::fromStdString(e.what()));
        return;
    }

    FProgressBar->show();
    FProgressBar->setValue(0);
    FConverter.OutputFiles.Clear();
    FConverter.OutputFiles.Add(workPath.toStdString());
    FConverter.InputFiles.Clear();
    FConverter.InputFiles.Add(FState.CURRENT_PATH.toStdString());
    // Set after ApplyProfile, so these chains replace any filters the profile put there.
    FConverter.ConvertOptions.FilterOptions.AudioFilters = AudioFilterChain ? AudioFilterChain().toStdString() : "";
    FConverter.ConvertOptions.FilterOptions.VideoFilters = VideoFilterChain ? VideoFilterChain().toStdString() : "";
    FProgressBar->setValue(0);
    // Marks the run as a plain save; Finish picks the history record by this value.
    FState.FRMCUTMRGJOIN = 0;
    // Must come before Convert, since the events read these paths.
    Track(finalPath, workPath);
    FConverter.SetLastErrorMessage(std::string());  // a failure names this run's library line only
    try {
        FConverter.Convert();
    } catch (const std::exception& e) {
        Discard();
        FProgressBar->hide();
        Prompts().ShowError(FWindow, QString::fromStdString(e.what()));
    }
}

void TSaveProfile::Track(const QString& finalPath, const QString& workPath)
{
    FFinalPath = finalPath;
    FWorkPath = workPath;
    // Without this reset, one failed run would make Complete ignore every later one.
    FFailed = false;
}

void TSaveProfile::Progress()
{
    // QProgressBar ignores values outside its range, so 103 is shown as 100 instead of being
    // dropped.
    const int p = std::clamp(FConverter.Progress(), 0, 100);
    if (FProgressBar->value() != p)
        FProgressBar->setValue(p);
}

void TSaveProfile::Error(const std::string& message, const std::string& lastError)
{
    // A failed run may still complete afterwards; this is its only report.
    FFailed = true;
    Discard();
    FProgressBar->hide();
    QString text = QStringLiteral("Could not save Audio/Video File as - ") + FFinalPath + QLatin1Char('\n') +
                   QString::fromStdString(message);
    // The library's last line is added only when the message does not already contain it.
    if (!lastError.empty() && message.find(lastError) == std::string::npos)
        text += QLatin1Char('\n') + QString::fromStdString(lastError);
    Prompts().ShowError(FWindow, text);
}

void TSaveProfile::Complete()
{
    // After a failure or a stop the output must not be renamed over the chosen file.
    if (FFailed || FConverter.RunFailed() || FConverter.RunStopped())
        return;
    Finish();
}

void TSaveProfile::Stopped()
{
    Discard();
    FProgressBar->hide();
}

void TSaveProfile::Finish()
{
    // Equal paths mean that the run wrote in place. Otherwise both names share a folder, so the
    // rename stays within one directory and replaces an existing file.
    if (FWorkPath != FFinalPath) {
        std::error_code ec;
        std::filesystem::rename(FWorkPath.toStdString(), FFinalPath.toStdString(), ec);
        if (ec) {
            FProgressBar->hide();
            Prompts().ShowError(FWindow, QStringLiteral("The Audio/Video File was written as - ") + FWorkPath +
                                             QStringLiteral("\nbut could not be renamed to - ") + FFinalPath +
                                             QLatin1Char('\n') + QString::fromStdString(ec.message()));
            // The finished file is kept under its work name, which the message gives. Forgetting
            // the path stops a later Discard from deleting it.
            FWorkPath.clear();
            return;
        }
    }
    FWrittenPath = FFinalPath;
    FWorkPath.clear();
    FProgressBar->setValue(100);
    FProgressBar->hide();
    // A save records the written file as its first input; a cut records the source as input and
    // the written file as output. Other values log nothing.
    if (AddHistoryRecord) {
        if (FState.FRMCUTMRGJOIN == 0)
            AddHistoryRecord(QStringLiteral("S"), FWrittenPath, QString(), QString());
        else if (FState.FRMCUTMRGJOIN == 1)
            AddHistoryRecord(QStringLiteral("C"), FState.CURRENT_PATH, QString(), FWrittenPath);
    }
    Prompts().ShowMessage(FWindow, QStringLiteral("Saved Audio/Video File as - ") + FWrittenPath);
}

void TSaveProfile::Discard()
{
    // Also a run written in place: a partial file is not the one asked for.
    if (!FWorkPath.isEmpty())
        QFile::remove(FWorkPath);
    // Clearing the path makes a second call harmless, such as Stopped after Error.
    FWorkPath.clear();
}

}  // namespace vantelo
