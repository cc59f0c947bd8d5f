/*
 * Runs the capture tab: one click either ends the current recording or asks for a file name, then
 * saves a still or starts a recording. A recording is described as a TRecordOperation, turned into
 * a request and handed to the run object, which works on the shared converter and reports its end
 * to Finished. FRecording covers the time up to the stop request, while the run's own Running()
 * lasts until the file is completed, so both are checked before a new start. During the run the
 * converter's picture callback feeds the preview through queued calls.
 */
#include "CaptureController.h"

#include "CaptureTab.h"
#include "StillWriter.h"
#include "convert/TAVConverter.h"
#include "core/Prompts.h"
#include "core/TWindowCore.h"
#include "data/TSettingsFile.h"
#include "runtime/TAVCapture.h"

#include <QComboBox>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <string>
#include <vector>

namespace vantelo {

namespace {

const char* const kVideoFilter =
    "MP4 | *.mp4;|WMV | *.wmv;|MPG | *.mpg;|AVI | *.avi;|FLV | *.flv;|All Video Files | *.avi;*.wmv;*.mpg;*.mp4;*.flv";
// WMF cannot be written here: it is left out.
const char* const kPictureFilter =
    "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif | *.tif;|"
    "All Picture Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif";
const char* const kAudioFilter =
    "MP3 | *.mp3;|WMA | *.wma;|WMV | *.wmv;|MPG | *.mpg;|WAV | *.wav;|All Audio Files | *.wma;*.wav;*.mp3";

// Every 15th picture reaches the preview; the converter counts and converts only those.
constexpr int kPreviewInterval = 15;

}  // namespace

CaptureController::CaptureController(TWindowCore& core, CaptureTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab)
{
    // The run is built on the converter, so the converter must exist first and outlive it.
    FCapture = std::make_shared<TMyCapture>();
    FConverter = std::make_unique<TAVConverter>(&DefaultDispatcher());
    FConverter->LogLevel = llError;
    FConverter->VideoBufferEventInterval = kPreviewInterval;
    FRun = std::make_unique<TOperationRun>(*FConverter, core_.TempFolder());
    FRun->OnFinished = [this](const TRunResult& r) { Finished(r); };
    connect(tab_.RecordBtn, &QPushButton::clicked, this, &CaptureController::RecordClick);
    for (QRadioButton* m : tab_.modes)
        connect(m, &QRadioButton::toggled, this, [this](bool on) {
            // Changing the selection toggles two buttons, one off and one on; acting only on the
            // checked one handles each change once.
            if (on)
                ModeChanged();
        });
    // The signals fire only on a change, so this call sets up the widgets for the mode selected at
    // the start.
    ModeChanged();
}

// Stop has to come first because it waits for a busy converter. The run refers to the converter
// and is therefore released before it.
CaptureController::~CaptureController()
{
    Stop();
    FRun->OnFinished = nullptr;
    FRun.reset();
    FConverter.reset();
}

void CaptureController::Stop()
{
    // Set before the run is stopped, so that Finished, when it is called from here on, takes its
    // quiet branch: no message and no playback.
    FClosing = true;
    if (FRun->Running())
        FRun->Stop();
    if (FConverter->State() != csNone)
        FConverter->WaitFor();  // the run finishes the file and reports to Finished
    // After this no late report can reach the controller.
    FRun->OnFinished = nullptr;
    FJob.reset();
}

void CaptureController::FillDeviceCombos(DeviceSource source)
{
    for (bool video : {true, false}) {
        QComboBox* combo = video ? tab_.CMBDV : tab_.CMBDA;
        std::vector<TFilCatNode>& nodes = video ? FVideoDevices : FAudioDevices;
        combo->clear();
        nodes.clear();
        try {
            if (source)
                nodes = source(video ? CLSID_VideoInputDeviceCategory : CLSID_AudioInputDeviceCategory);
        } catch (...) {
            // A failure in one category leaves only that combo empty; the loop still goes on to
            // the other one.
            nodes.clear();
        }
        for (const auto& node : nodes)
            combo->addItem(QString::fromStdString(node.FriendlyName));
        if (combo->count() > 0)
            combo->setCurrentIndex(0);
    }
}

TRecordDeviceList CaptureController::Devices() const
{
    // The lists are captured by value, so a later refill of the combos does not change what an
    // already prepared recording sees.
    return [video = FVideoDevices, audio = FAudioDevices](bool v) { return v ? video : audio; };
}

CaptureController::Mode CaptureController::CurrentMode() const
{
    // The button's position is cast straight to the enum, so tab_.modes and Mode must keep the
    // same order: with modes[3] checked the result is AudioOnly. With none checked it falls back
    // to BitmapCapture.
    for (int i = 0; i < 7; ++i)
        if (tab_.modes[i]->isChecked())
            return static_cast<Mode>(i);
    return BitmapCapture;
}

void CaptureController::ModeChanged()
{
    const Mode mode = CurrentMode();
    if (mode == ScreenAudio)
        return;  // no change action
    const bool region = mode == ScreenVideo;
    for (QWidget* w : {static_cast<QWidget*>(tab_.regionLabel), static_cast<QWidget*>(tab_.SpinBoxCp1),
                       static_cast<QWidget*>(tab_.SpinBoxCp2), static_cast<QWidget*>(tab_.SpinBoxCp3),
                       static_cast<QWidget*>(tab_.SpinBoxCp4)})
        w->setVisible(region);
    if (mode == CaptureDevice)
        tab_.tbcDevices->setCurrentIndex(0);
}

void CaptureController::RecordClick()
{
    // While recording, the same button means stop, and neither the mode nor the dialog is looked
    // at.
    if (FRecording) {
        StopRecording();
        return;
    }
    if (FRun->Running())
        return;  // a stopped recording is still being finished
    const Mode mode = CurrentMode();
    TSaveDialog& dlg = core_.SaveDialog1;
    const QString folder = core_.State.CAPTURE_PATH;
    // Creates the folder if needed, so the dialog can open in it.
    QDir().mkpath(folder);
    dlg.InitialDir = folder;
    dlg.FilterIndex = 1;
    if (mode == BitmapCapture) {
        dlg.Filter = QString::fromLatin1(kPictureFilter);
        dlg.DefaultExt = QStringLiteral("jpg");
        dlg.FileName = QDir(folder).filePath(QStringLiteral("VidShotIsVideo.jpg"));
    } else if (mode == AudioOnly) {
        dlg.Filter = QString::fromLatin1(kAudioFilter);
        dlg.DefaultExt = QStringLiteral("mp3");
        dlg.FileName = QDir(folder).filePath(QStringLiteral("Record.mp3"));
    } else {
        dlg.Filter = QString::fromLatin1(kVideoFilter);
        dlg.DefaultExt = QStringLiteral("mp4");
        dlg.FileName = QDir(folder).filePath(QStringLiteral("Record.mp4"));
    }
    // Cancelling leaves everything as it was. On acceptance the chosen path stays in
    // core_.SaveDialog1, where TakeStill and StartRecording read it.
    if (!dlg.Execute(core_.Window))
        return;
    if (mode == BitmapCapture)
        TakeStill();
    else
        StartRecording(mode);
}

void CaptureController::TakeStill()
{
    const QString path = core_.SaveDialog1.FileName;
    // A duration of zero counts as no movie; that case and a player without a picture both end in
    // the null image tested next.
    const QImage picture =
        core_.Playback->Duration() > 0 ? core_.Playback->CurrentPicture() : QImage();
    if (picture.isNull()) {
        Prompts().ShowMessage(core_.Window, QStringLiteral("No video is loaded: there is no picture to capture."));
        return;
    }
    const QString error = WriteStill(picture, path);
    if (!error.isEmpty()) {
        Prompts().ShowError(core_.Window, error);
        return;
    }
    // Only the preview is scaled; the file was written from the full-size picture. Preview and
    // history are reached only after a successful write.
    tab_.imgCapture->setPixmap(QPixmap::fromImage(picture).scaled(tab_.imgCapture->size(), Qt::KeepAspectRatio,
                                                                  Qt::SmoothTransformation));
    tab_.imgCapture->show();
    tab_.imgCapture->repaint();
    core_.Stores->AddCapHistoryRecord(path);
}

// FRecording, the job and the labels change only once the run has started, so each early return
// leaves the tab idle.
void CaptureController::StartRecording(Mode mode)
{
    TRecordOperation rec;
    rec.Output = core_.SaveDialog1.FileName;
    rec.Display = Display;
    rec.Devices = Devices();
    switch (mode) {
    case ScreenVideo:
        rec.Mode = TRecordMode::Screen;
        rec.Grabber = QStringLiteral("x11grab");
        rec.HasRegion = true;
        rec.Region = {tab_.SpinBoxCp1->value(), tab_.SpinBoxCp2->value(), tab_.SpinBoxCp3->value(),
                      tab_.SpinBoxCp4->value()};
        break;
    case ScreenAudio:
        rec.Mode = TRecordMode::ScreenAudio;
        rec.Grabber = QStringLiteral("gdi2");
        rec.Capture = FCapture;
        break;
    case AudioOnly: rec.Mode = TRecordMode::Audio; break;
    case Webcam: rec.Mode = TRecordMode::Webcam; break;
    case WebcamAudio: rec.Mode = TRecordMode::WebcamAudio; break;
    case CaptureDevice:
        rec.Mode = TRecordMode::Device;
        // An index of -1 means nothing is selected. One device is enough: with only an audio
        // device chosen, VideoDevice is an empty string and AudioSource holds its name.
        if (tab_.CMBDV->currentIndex() < 0 && tab_.CMBDA->currentIndex() < 0) {
            Prompts().ShowMessage(core_.Window, QStringLiteral("Please specify a capture device!"));
            return;
        }
        rec.VideoDevice = tab_.CMBDV->currentIndex() >= 0 ? tab_.CMBDV->currentText() : QString();
        rec.AudioSource = tab_.CMBDA->currentIndex() >= 0 ? tab_.CMBDA->currentText() : QString();
        break;
    // RecordClick sends this mode to TakeStill, so there is nothing to record here.
    case BitmapCapture: return;
    }
    // On Wayland the screen modes go through the desktop's screen-cast portal;
    // the region is a crop of the monitor chosen there, and the choice is kept.
    if ((mode == ScreenVideo || mode == ScreenAudio) && IsWaylandSession()) {
        rec.CastSource = tab_.CastSource->currentIndex() == 1 ? TCastSource::Window : TCastSource::Monitor;
        // The region is a crop of a monitor and has no meaning for a single window.
        if (rec.CastSource == TCastSource::Window)
            rec.HasRegion = false;
        // The key depends on the source kind, so monitor and window choices are looked up
        // separately.
        const QString folder = core_.State.CONFIG_PATH, key = ScreenCastTokenKey(rec.CastSource);
        TSettingsFile settings(folder);
        if (settings.Load())
            rec.RestoreToken = settings.Value(QStringLiteral("ScreenCast"), key);
        // Folder and key are copied because the callback can run after this function has returned.
        // The settings are loaded afresh before the one value is changed, and nothing is saved if
        // that load fails.
        rec.OnRestoreToken = [folder, key](const QString& token) {
            TSettingsFile file(folder);
            if (file.Load()) {
                file.SetValue(QStringLiteral("ScreenCast"), key, token);
                file.Save();
            }
        };
    }

    TRunRequest request;
    try {
        request = rec.Request();
    } catch (const std::exception& e) {
        Prompts().ShowError(core_.Window, QString::fromUtf8(e.what()));
        return;
    }
    // The worker waits only for the copy; the preview is drawn after it has gone on.
    FConverter->OnVideoBuffer = [this](TAVConverter*, TAVBitmap& bitmap, double, bool&) {
        // Counts pictures, not calls: four previews add 60. It is not reset between recordings.
        FCount += kPreviewInterval;
        QImage picture(bitmap.FVideoWidth, bitmap.FVideoHeight, QImage::Format_ARGB32);
        // The pixels are copied before the callback returns, so the queued drawing does not depend
        // on the converter's bitmap.
        bitmap.CopyDataToBitmap(picture);
        // Widgets may be touched only on the UI thread; the queued call runs on this object's
        // thread and is dropped if the object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, picture = std::move(picture)] {
                tab_.imgPreview->setPixmap(
                    QPixmap::fromImage(picture).scaled(tab_.imgPreview->size(), Qt::KeepAspectRatio));
            },
            Qt::QueuedConnection);
    };
    FStopAsked = false;
    // An empty string means the run has started; otherwise the text is the error to show, and the
    // preview callback is taken off again.
    const QString error = FRun->Start(std::move(request));
    if (!error.isEmpty()) {
        FConverter->OnVideoBuffer = nullptr;
        Prompts().ShowError(core_.Window, error);
        return;
    }
    FRecording = true;
    FJob = core_.Activity.Begin(TJobKind::Recording, QStringLiteral("Recording ") + QFileInfo(rec.Output).fileName());
    FJob->SetRange(0, 0);  // no end known: the bar shows it runs
    // The guard keeps a cancel that arrives after the stop request from stopping the run a second
    // time.
    connect(FJob.get(), &TJob::CancelRequested, this, [this] {
        if (FRecording)
            StopRecording();
    });
    tab_.RecordBtn->setText(tr("Stop"));
    tab_.lblFile->setText(rec.Output);
    tab_.lblStatus->setText(rec.Note);
}

// Only asks for the end. The button returns to "Record" at once, but RecordClick ignores clicks
// until the run has finished; history and playback follow in Finished.
void CaptureController::StopRecording()
{
    FStopAsked = true;
    SetIdle();
    FRun->Stop();
}

void CaptureController::SetIdle()
{
    FRecording = false;
    tab_.RecordBtn->setText(tr("Record"));
    tab_.lblFile->setText(tr("File"));
}

// Reached after a requested stop and also when the run ends by itself, so the idle state is set
// here again.
void CaptureController::Finished(const TRunResult& result)
{
    SetIdle();
    FJob.reset();
    FConverter->OnVideoBuffer = nullptr;
    if (FClosing) {
        // On closing, the file is still entered in the history, as it has been written.
        if (!result.Written.isEmpty())
            core_.Stores->AddCapHistoryRecord(result.Written.first());
        return;
    }
    if (!result.Note.isEmpty())
        tab_.lblStatus->setText(result.Note);
    // No written file means there is nothing to log or play, so a message is shown, with a general
    // text if the run gave none.
    if (result.Written.isEmpty()) {
        Prompts().ShowError(core_.Window, result.Message.isEmpty() ? QStringLiteral("The recording failed.")
                                                                   : result.Message);
        return;
    }
    const QString path = result.Written.first();
    // A run that ended otherwise but left a file is reported as an error, yet its file is also
    // logged, made the current path and played.
    if (result.Outcome == TRunOutcome::Done)
        Prompts().ShowMessage(core_.Window, QStringLiteral("File %1 was created").arg(path + QLatin1Char('\n')) +
                                                (result.Note.isEmpty() ? QString() : QLatin1Char('\n') + result.Note));
    else
        Prompts().ShowError(core_.Window, result.Message + QStringLiteral("\nWhat was recorded is kept in - ") + path);
    core_.Stores->AddCapHistoryRecord(path);
    core_.State.CURRENT_PATH = path;
    core_.Playback->PlayMovie(path);
}

}  // namespace vantelo
