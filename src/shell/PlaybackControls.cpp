#include "shell/PlaybackControls.h"

#include "player/TAVAudioOutput.h"
#include "player/TAVPlayer.h"
#include "player/qt/TAVView.h"
#include "runtime/AVError.h"
#include "shell/KeepDisplayOn.h"
#include "shell/Prompts.h"
#include "shell/TVantel1.h"
#include "shell/data/TDataStores.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <SDL.h>
#include <cmath>

namespace vantelo {

namespace {
// The open dialog's filter, as the window has always offered it.
const char* const kOpenFilter =
    "MP4 | *.mp4;|WMV | *.wmv;|MPG | *.mpg;|AVI | *.avi;|FLV | *.flv;|"
    "All Video Files | *.avi;*.wmv;*.mpg;*.mp4;*.flv|"
    "MP3 | *.mp3;|WMA | *.wma;|WMV | *.wmv;|MPG | *.mpg;|WAV | *.wav;|"
    "All Audio Files | *.wma;*.mid;*.rmi;*.wav;*.mp3|"
    "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif | *.tif;|"
    "Wmf | *.wmf;|All Picture Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.wmf";
constexpr int kDefaultFilterIndex = 6;  // 1-based: "All Video Files"

struct SpeedEntry {
    const char* text;
    double barFactor;  // track bar maximum = duration x factor; 0: unchanged
    const char* video;
    const char* audio;
};
// Every entry multiplies the picture times by the inverse of its speed and
// sets the sound's tempo to its speed; the bar spans the file at that speed.
const SpeedEntry kSpeeds[] = {
    {"1/2 Speed", 2.0, "setpts=2.0*PTS", "atempo=0.5"},
    {"3/4 Speed", 4.0 / 3.0, "setpts=1.3333*PTS", "atempo=0.75"},
    {"Normal Speed", 0, "setpts=1.0*PTS", "atempo=1.0"},
    {"1.5 x Speed", 1.0 / 1.5, "setpts=0.6666*PTS", "atempo=1.5"},
    {"2 x Speed", 0.5, "setpts=0.5*PTS", "atempo=2.0"},
    {"4 x Speed", 0.25, "setpts=0.25*PTS", "atempo=4.0"},
};
}  // namespace

QStringList PlaybackControls::OpenFilters()
{
    // "Name | *.a;*.b;|..." pairs become "Name (*.a *.b)".
    const QStringList parts = QString::fromLatin1(kOpenFilter).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        patterns.removeAll(QString());
        filters << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

QString PlaybackControls::DefaultOpenFilter()
{
    return OpenFilters().value(kDefaultFilterIndex - 1);
}

PlaybackControls::PlaybackControls(TVantel1& window, IDispatcher* dispatcher)
    : w_(window), keep_on_(std::make_unique<KeepDisplayOn>())
{
    // SDL would otherwise take SIGINT and SIGTERM for its own event queue,
    // which the window never reads: the program could no longer be stopped.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    MediaPlayer1 = std::make_unique<TAVPlayer>(dispatcher);
    MediaPlayer1->SetClockType(clAudio);
    MediaPlayer1->SetVolume(1.0);
    MediaPlayer1->SetPresentPictures(true);
    MediaPlayer1->SetAudioOutput(std::make_shared<TAVAudioOutput>());
    MediaPlayer1->SetInputFormat(std::string());
    MediaPlayer1->OnStart = [this](TAVPlayer*) {
        // The data stores' log records for received files and slide shows.
        if (w_.Stores)
            w_.Stores->PlaybackStarted([this] { return view_ ? view_->Picture() : QImage(); }, QString());
        if (OnPlaybackStarted)
            OnPlaybackStarted();
    };
    MediaPlayer1->OnPlaybackFinished = [this](TAVPlayer*) { finished_ = true; };

    view_ = qobject_cast<TAVView*>(w_.MediaPlayerControl1);
    if (view_)
        view_->SetPlayer(MediaPlayer1.get());

    // The volume bar: value 0 (top) is full volume, 1 (bottom) silence.
    w_.TrackBar2->setInvertedAppearance(true);
    w_.TrackBar2->setInvertedControls(true);
    w_.TrackBar2->setValue(0);

    connect(w_.OpenBtn, &QToolButton::clicked, this, [this] { OpenClick(); });
    connect(w_.PlayBtn, &QToolButton::clicked, this, [this] { PlayClick(); });
    connect(w_.PauseBtn, &QToolButton::clicked, this, [this] { PauseClick(); });
    connect(w_.StepNextBtn, &QToolButton::clicked, this, [this] { StepNextClick(); });
    connect(w_.JumpBeginBtn, &QToolButton::clicked, this, [this] { JumpBeginClick(); });
    connect(w_.JumpEndBtn, &QToolButton::clicked, this, [this] { JumpEndClick(); });
    connect(w_.TrackBar1, &QSlider::valueChanged, this, [this](int v) { TrackBar1Change(v); });
    connect(w_.TrackBar2, &QSlider::valueChanged, this, [this](int v) { TrackBar2Change(v); });
    connect(w_.LoopChk, &QCheckBox::toggled, this, [this](bool on) { LoopChange(on); });
    w_.SpeedMenu->clear();
    for (int i = 0; i < static_cast<int>(std::size(kSpeeds)); i++) {
        QAction* a = w_.SpeedMenu->addAction(QString::fromLatin1(kSpeeds[i].text));
        a->setObjectName(QStringLiteral("Speed%1").arg(i));
        connect(a, &QAction::triggered, this, [this, i] { SetSpeed(static_cast<Speed>(i)); });
    }

    w_.QueryPlayer = [this]() -> std::optional<PlayerStatus> {
        UpdateKeepDisplayOn();
        WriteStatsAtEnd();
        if (MediaPlayer1->Duration() <= 0 && !MediaPlayer1->Playing())
            return std::nullopt;
        PlayerStatus s;
        s.playing = MediaPlayer1->Playing();
        s.position = MediaPlayer1->Position();
        s.duration = MediaPlayer1->Duration();
        s.frameRate = MediaPlayer1->VideoFrameRate();
        return s;
    };
    w_.PausePlayer = [this] {
        if (MediaPlayer1->Playing())
            MediaPlayer1->Pause();
        keep_on_->Set(false);
    };
    w_.PlayFile = [this](const QString& path) { PlayMovie(path); };
}

PlaybackControls::~PlaybackControls()
{
    w_.QueryPlayer = nullptr;
    w_.PausePlayer = nullptr;
    w_.PlayFile = nullptr;
    try {
        MediaPlayer1->CloseMovie();
    } catch (...) {
    }
    // The view outlives this object (the window owns it): detach it first.
    if (view_)
        view_->SetPlayer(nullptr);
    keep_on_->Set(false);
}

void PlaybackControls::Status(const QString& text)
{
    w_.Label1->setText(text);
}

void PlaybackControls::SetTrackBar1Maximum(double seconds)
{
    // Our own change to the range must not seek.
    const int saved = w_.TrackBar1Tag;
    w_.TrackBar1Tag = 1;
    w_.TrackBar1->setMaximum(std::isfinite(seconds) && seconds > 0 ? static_cast<int>(seconds) : 0);
    w_.TrackBar1Tag = saved;
}

bool PlaybackControls::OpenAndPlay(const QString& path)
{
    try {
        MediaPlayer1->OpenMovie(path.toStdString(), false, true);
        finished_ = false;
        MediaPlayer1->Play();
        return true;
    } catch (const std::exception& e) {
        Status(QStringLiteral("Can not play %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
    try {
        MediaPlayer1->CloseMovie();
    } catch (...) {
    }
    return false;
}

void PlaybackControls::PlayMovie(const QString& path)
{
    MediaPlayer1->Pause();
    MediaPlayer1->CloseMovie();
    // A speed chosen before does not carry over.
    MediaPlayer1->SetVideoFilters(std::string());
    MediaPlayer1->SetAudioFilters(std::string());
    w_.setWindowTitle(w_.State.HLDCAPTION + path);
    if (!QFileInfo(path).isFile()) {
        Status(QStringLiteral("Can not find the file %1").arg(path));
        UpdateKeepDisplayOn();
        return;
    }
    if (!OpenAndPlay(path)) {
        UpdateKeepDisplayOn();
        return;
    }
    w_.State.CURRENT_PATH = path;
    SetTrackBar1Maximum(MediaPlayer1->Duration());
    w_.TrackBar2->setValue(static_cast<int>(std::lround((1.0 - MediaPlayer1->Volume()) * 100)));
    w_.ProgressBar1->hide();
    if (QSlider* cut = w_.CutJoinMerge.TrackBar3) {
        cut->setMaximum(std::max(0, static_cast<int>(MediaPlayer1->Duration())));
        if (cut->value() != 0)
            cut->setValue(0);
    }
    UpdateKeepDisplayOn();
}

void PlaybackControls::OpenClick()
{
    const QStringList filters = OpenFilters();
    const QStringList files = Prompts().OpenFiles(&w_, tr("Open"), w_.State.ROOTPATH, filters.join(QStringLiteral(";;")),
                                                  true);
    if (files.isEmpty())
        return;
    OpenPlaylist(files);
}

void PlaybackControls::OpenPlaylist(const QStringList& files)
{
    const int max = TMainState::MaxPlaylist;
    const int count = std::min<int>(files.size(), max);
    for (int i = 0; i < max; i++)
        w_.State.MEDIA_ARR[i] = i < count ? files[i] : QString();
    w_.State.MPLAY_CTN = 0;
    MediaPlayer1->SetOptions({});
    PlayMovie(files[0]);
    w_.State.MEDIA_CTN = count - 1;
    w_.setWindowTitle(QStringLiteral("Quillon Vantelo - ") + w_.State.MEDIA_ARR[0]);
    if (files.size() > max)
        Status(QStringLiteral("%1 files were chosen: the first %2 are played").arg(files.size()).arg(max));
}

bool PlaybackControls::EndReached() const
{
    const double duration = MediaPlayer1->Duration();
    if (MediaPlayer1->Position() >= duration - duration * 0.005)
        return true;
    // A clock that stops just short of the end must not hold the list up:
    // the input ended and everything decoded has been shown and heard.
    if (!finished_)
        return false;
    const bool picturesDone = !MediaPlayer1->HasVideo() ||
                              (MediaPlayer1->VideoFinished() && MediaPlayer1->PictureQueue()->nb_remaining() <= 1);
    const bool soundDone = !MediaPlayer1->HasAudio() ||
                           (MediaPlayer1->AudioFinished() && MediaPlayer1->SampleQueue()->nb_remaining() == 0);
    return picturesDone && soundDone;
}

void PlaybackControls::Timer2Timer()
{
    auto& s = w_.State;
    if (s.MEDIA_CTN <= 0 || s.MPLAY_CTN >= s.MEDIA_CTN || !EndReached())
        return;
    s.MPLAY_CTN++;
    MediaPlayer1->CloseMovie();
    const QString next = s.MEDIA_ARR[s.MPLAY_CTN];
    // The caption and the bars stay as the first file set them.
    if (!QFileInfo(next).isFile()) {
        Status(QStringLiteral("Can not find the file %1").arg(next));
        return;
    }
    if (OpenAndPlay(next))
        s.CURRENT_PATH = next;
    UpdateKeepDisplayOn();
}

void PlaybackControls::PlayClick()
{
    MediaPlayer1->Play();
    UpdateKeepDisplayOn();
}

void PlaybackControls::PauseClick()
{
    MediaPlayer1->Pause();
    UpdateKeepDisplayOn();
}

void PlaybackControls::StepNextClick()
{
    MediaPlayer1->StepForward();
}

void PlaybackControls::JumpBeginClick()
{
    if (MediaPlayer1->Duration() > 0)
        MediaPlayer1->SetPosition(0);
}

void PlaybackControls::JumpEndClick()
{
    if (MediaPlayer1->Duration() > 0)
        MediaPlayer1->SetPosition(MediaPlayer1->Duration());
}

void PlaybackControls::TrackBar1Change(int value)
{
    if (w_.TrackBar1Tag == 0) {
        MediaPlayer1->SetPosition(std::round(static_cast<double>(value)));
    }
    if (QSlider* cut = w_.CutJoinMerge.TrackBar3)
        cut->setValue(value);
    // The cut preview follows the picture; only worth copying when it is seen.
    if (QLabel* preview = w_.CutJoinMerge.Image3; preview && preview->isVisible() && view_) {
        const QImage picture = view_->Picture();
        if (!picture.isNull())
            preview->setPixmap(QPixmap::fromImage(picture).scaled(preview->size(), Qt::KeepAspectRatio));
    }
}

void PlaybackControls::TrackBar2Change(int value)
{
    MediaPlayer1->SetVolume(1.0 - value / 100.0);
}

void PlaybackControls::LoopChange(bool checked)
{
    MediaPlayer1->SetLoop(false);
    if (checked)
        MediaPlayer1->SetLoop(true);
}

void PlaybackControls::SetSpeed(Speed speed)
{
    const SpeedEntry& e = kSpeeds[speed];
    MediaPlayer1->SetVideoFilters("setpts=1.0*PTS");
    MediaPlayer1->SetAudioFilters("atempo=1.0");
    if (e.barFactor > 0)
        SetTrackBar1Maximum(MediaPlayer1->Duration() * e.barFactor);
    if (speed != Normal) {
        MediaPlayer1->SetVideoFilters(e.video);
        MediaPlayer1->SetAudioFilters(e.audio);
    }
    MediaPlayer1->SetPosition(0);
}

void PlaybackControls::WriteStatsAtEnd()
{
    // For measurements: VANTELO_PLAY_STATS names a file that gets the picture
    // counts once the file played to its end; the program then ends.
    static const QString target = qEnvironmentVariable("VANTELO_PLAY_STATS");
    if (target.isEmpty() || stats_written_ || MediaPlayer1->Duration() <= 0 || !EndReached())
        return;
    stats_written_ = true;
    QFile f(target);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(QStringLiteral("{\"pictures_decoded\": %1, \"pictures_shown\": %2, \"pictures_dropped\": %3}\n")
                    .arg(MediaPlayer1->PicturesDecoded())
                    .arg(MediaPlayer1->PicturesShown())
                    .arg(MediaPlayer1->PicturesDroppedEarly() + MediaPlayer1->PicturesDroppedLate())
                    .toUtf8());
    }
    QCoreApplication::quit();
}

void PlaybackControls::UpdateKeepDisplayOn()
{
    const bool playing = MediaPlayer1->Playing() && !MediaPlayer1->Paused() && !finished_;
    keep_on_->Set(playing);
}

}  // namespace vantelo
