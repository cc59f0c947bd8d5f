#include "PlaybackControls.h"

#include "KeepDisplayOn.h"
#include "PlayerPane.h"
#include "core/FileFilters.h"
#include "core/Prompts.h"
#include "core/TWindowCore.h"

#include "player/TAVAudioOutput.h"
#include "player/TAVPlayer.h"
#include "player/TAVThumbnailer.h"
#include "player/qt/TAVView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <SDL.h>
#include <cmath>

namespace vantelo {

namespace {
// Counts in the order that OpenFilters returns, so adding or moving filter lines means adjusting
// it.
constexpr int kDefaultFilterIndex = 6;  // 1-based: "All Video Files"

struct SpeedRow {
    const char* text;
    const char* video;
    const char* audio;
};
// Every entry multiplies the picture times by the inverse of its speed and
// sets the sound's tempo to its speed.
const SpeedRow kSpeeds[] = {
    {"1/2 Speed", "setpts=2.0*PTS", "atempo=0.5"},
    {"3/4 Speed", "setpts=1.3333*PTS", "atempo=0.75"},
    {"Normal Speed", "setpts=1.0*PTS", "atempo=1.0"},
    {"1.5 x Speed", "setpts=0.6666*PTS", "atempo=1.5"},
    {"2 x Speed", "setpts=0.5*PTS", "atempo=2.0"},
    {"4 x Speed", "setpts=0.25*PTS", "atempo=4.0"},
};
// "0:05" or "1:02:05", as players show time beside their bar.
QString ClockText(double seconds)
{
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? static_cast<qint64>(seconds) : 0;
    const QString ms = QStringLiteral("%1:%2").arg((s / 60) % 60, s >= 3600 ? 2 : 1, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
    return s >= 3600 ? QStringLiteral("%1:%2").arg(s / 3600).arg(ms) : ms;
}
}  // namespace

QStringList PlaybackControls::OpenFilters()
{
    return QtFileFilters(QString::fromLatin1(kVideoFileTypes) + kAudioFileTypes + kPictureFileTypes);
}

QString PlaybackControls::DefaultOpenFilter()
{
    // Takes off one for the zero-based list. value() gives an empty string if the list is shorter
    // than that.
    return OpenFilters().value(kDefaultFilterIndex - 1);
}

double PlaybackControls::SpeedOf(const QString& videoFilters, const QString& audioFilters)
{
    // The last tempo or timestamp factor in the chains sets the pace.
    // Blanks around "=" and the option's own name are allowed, as the
    // editor writes them ("atempo= 1.5").
    static const QRegularExpression tempo(QStringLiteral("atempo\\s*=\\s*(?:tempo\\s*=\\s*)?([0-9]*\\.?[0-9]+)"));
    static const QRegularExpression pts(
        QStringLiteral("setpts\\s*=\\s*(?:expr\\s*=\\s*)?([0-9]*\\.?[0-9]+)\\s*\\*\\s*PTS"));
    double speed = 0;
    for (auto it = tempo.globalMatch(audioFilters); it.hasNext();)
        speed = it.next().captured(1).toDouble();
    if (speed <= 0) {
        for (auto it = pts.globalMatch(videoFilters); it.hasNext();) {
            const double k = it.next().captured(1).toDouble();
            speed = k > 0 ? 1.0 / k : 0;
        }
    }
    return speed > 0 ? speed : 1.0;
}

PlaybackControls::PlaybackControls(PlayerPane& pane, TWindowCore& core, IDispatcher* dispatcher)
    : pane_(pane), core_(core), keep_on_(std::make_unique<KeepDisplayOn>())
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
        if (core_.Stores)
            core_.Stores->PlaybackStarted(QString());
    };
    MediaPlayer1->OnPlaybackFinished = [this](TAVPlayer*) { finished_ = true; };
    MediaPlayer1->OnPictureShown = [this](TAVPlayer*, double pts, double) { PictureShown(pts); };

    seek_retry_ = new QTimer(this);
    seek_retry_->setSingleShot(true);
    seek_retry_->setInterval(10);
    connect(seek_retry_, &QTimer::timeout, this, [this] { SendQueuedSeek(); });

    // Previews on the bar: pictures arrive on the thumbnail thread and are shown here.
    thumbs_ = std::make_unique<TAVThumbnailer>(192, 108);
    thumbs_->OnThumbnail = [this](const TThumbnail& t) {
        QMetaObject::invokeMethod(this, [this, t] { ShowThumbnail(t); }, Qt::QueuedConnection);
    };
    pane_.TrackBar1->setMouseTracking(true);
    pane_.TrackBar1->installEventFilter(this);

    view_ = qobject_cast<TAVView*>(pane_.MediaPlayerControl1);
    if (view_)
        view_->SetPlayer(MediaPlayer1.get());

    // The volume bar: value 0 (top) is full volume, 1 (bottom) silence.
    pane_.TrackBar2->setInvertedAppearance(true);
    pane_.TrackBar2->setInvertedControls(true);
    pane_.TrackBar2->setValue(0);

    connect(pane_.OpenBtn, &QToolButton::clicked, this, [this] { OpenClick(); });
    connect(pane_.PlayBtn, &QToolButton::clicked, this, [this] { PlayClick(); });
    connect(pane_.PauseBtn, &QToolButton::clicked, this, [this] { PauseClick(); });
    connect(pane_.StepNextBtn, &QToolButton::clicked, this, [this] { StepNextClick(); });
    connect(pane_.JumpBeginBtn, &QToolButton::clicked, this, [this] { JumpBeginClick(); });
    connect(pane_.JumpEndBtn, &QToolButton::clicked, this, [this] { JumpEndClick(); });
    // A drag seeks once, where it is let go; a click on the groove or a key at once.
    connect(pane_.TrackBar1, &QSlider::valueChanged, this, [this](int v) {
        if (!moving_bar_ && !pane_.TrackBar1->isSliderDown())
            Seek(v);
        emit PositionChanged(v);
    });
    connect(pane_.TrackBar1, &QSlider::sliderReleased, this, [this] { Seek(pane_.TrackBar1->value()); });
    connect(pane_.TrackBar2, &QSlider::valueChanged, this, [this](int v) { TrackBar2Change(v); });
    connect(pane_.LoopChk, &QCheckBox::toggled, this, [this](bool on) { LoopChange(on); });
    connect(pane_.MuteBtn, &QToolButton::toggled, this, [this](bool on) { SetMuted(on); });
    pane_.SpeedMenu->clear();
    auto* speeds = new QActionGroup(pane_.SpeedMenu);
    speeds->setExclusive(true);
    for (int i = 0; i < static_cast<int>(std::size(kSpeeds)); i++) {
        QAction* a = pane_.SpeedMenu->addAction(QString::fromLatin1(kSpeeds[i].text));
        a->setObjectName(QStringLiteral("Speed%1").arg(i));
        a->setCheckable(true);
        a->setChecked(i == Normal);
        speeds->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { SetSpeed(static_cast<SpeedEntry>(i)); });
    }
}

PlaybackControls::~PlaybackControls()
{
    // Its thread posts to this object: it goes first.
    thumbs_.reset();
    delete preview_;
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
    core_.Status.Show(text);
}

double PlaybackControls::Speed() const
{
    return SpeedOf(VideoFilters(), AudioFilters());
}

QString PlaybackControls::VideoFilters() const { return QString::fromStdString(MediaPlayer1->VideoFilters()); }
QString PlaybackControls::AudioFilters() const { return QString::fromStdString(MediaPlayer1->AudioFilters()); }

void PlaybackControls::SetFilters(const QString& video, const QString& audio)
{
    MediaPlayer1->SetVideoFilters(video.toStdString());
    MediaPlayer1->SetAudioFilters(audio.toStdString());
}

QSize PlaybackControls::VideoSize() const
{
    // Without an open file or a video stream the result is an invalid QSize, -1 by -1, not 0 by 0.
    if (!loaded_ || MediaPlayer1->VideoStreamIndex() < 0)
        return {};
    return QSize(MediaPlayer1->VideoWidth(), MediaPlayer1->VideoHeight());
}

double PlaybackControls::FrameRate() const
{
    if (!loaded_ || MediaPlayer1->VideoStreamIndex() < 0)
        return 0;
    const double rate = MediaPlayer1->VideoFrameRate();
    return std::isfinite(rate) && rate > 0 ? rate : 0;
}

// Unknown, infinite and negative lengths all become 0, so callers need only test for a value above
// 0.
double PlaybackControls::Duration() const
{
    if (!loaded_)
        return 0;
    const double d = MediaPlayer1->Duration();
    return std::isfinite(d) && d > 0 ? d : 0;
}

double PlaybackControls::Position() const
{
    // Until playback runs from a seek's target (a paused seek stays there) the
    // position is that target, in the file's own time like the bar.
    const double target = std::isfinite(queued_seek_) ? queued_seek_ : MediaPlayer1->SeekTarget();
    double p = std::isfinite(target) ? target : MediaPlayer1->ClockPosition() * Speed();
    const double d = Duration();
    if (d > 0 && p > d)
        p = d;
    return p > 0 ? p : 0;
}

QImage PlaybackControls::CurrentPicture() const
{
    return view_ ? view_->Picture() : QImage();
}

void PlaybackControls::Seek(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // A seek leaves the end: the playlist must not move on from a file played again.
    if (seconds + 0.05 < Duration())
        finished_ = false;
    queued_seek_ = std::max(0.0, seconds);
    seek_tries_ = 0;
    if (!pane_.TrackBar1->isSliderDown())
        MoveTrackBar1(queued_seek_);
    SendQueuedSeek();
}

void PlaybackControls::SendQueuedSeek()
{
    if (std::isnan(queued_seek_))
        return;
    if (!loaded_) {
        queued_seek_ = NAN;
        return;
    }
    // The player takes one seek at a time: keys pressed quickly (or held)
    // wait here, the latest target winning.
    MediaPlayer1->SetPosition(queued_seek_);
    // A player that takes none for 2 s (its file gone bad) is not asked for ever.
    if (MediaPlayer1->SeekTarget() == queued_seek_ || ++seek_tries_ > 200) {
        queued_seek_ = NAN;
        return;
    }
    seek_retry_->start();
}

double PlaybackControls::BarTimeAt(int x) const
{
    QSlider* bar = pane_.TrackBar1;
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar);
    // The handle's centre runs from half a handle in to half a handle before the end.
    const double from = handle.width() / 2.0;
    const double span = std::max(1.0, bar->width() - double(handle.width()));
    return std::clamp((x - from) / span, 0.0, 1.0) * Duration();
}

bool PlaybackControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pane_.TrackBar1) {
        if (event->type() == QEvent::MouseButtonPress)
            PressOnBar(*static_cast<QMouseEvent*>(event));
        else if (event->type() == QEvent::MouseMove)
            Hover(static_cast<QMouseEvent*>(event)->position().toPoint().x());
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            hover_ = NAN;
            if (preview_)
                preview_->hide();
        }
    }
    return TPlayback::eventFilter(watched, event);
}

void PlaybackControls::PressOnBar(const QMouseEvent& event)
{
    // A click beside the handle puts the handle there (instead of a page
    // step) and the slider takes it up as a drag: letting go seeks once.
    QSlider* bar = pane_.TrackBar1;
    if (event.button() != Qt::LeftButton || bar->maximum() <= bar->minimum())
        return;
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    const int handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar).width();
    const QPoint at = event.position().toPoint();
    const double centre = handle / 2.0 + (bar->width() - handle) * double(bar->value() - bar->minimum()) /
                                             (bar->maximum() - bar->minimum());
    if (std::abs(at.x() - centre) <= handle / 2.0)
        return;
    const int value = static_cast<int>(std::lround(BarTimeAt(at.x())));
    MoveTrackBar1(std::clamp(value, bar->minimum(), bar->maximum()));
}

void PlaybackControls::Hover(int x)
{
    if (!loaded_ || Duration() <= 0 || thumbs_->Duration() <= 0) {
        if (preview_)
            preview_->hide();
        return;
    }
    hover_ = BarTimeAt(x);
    TThumbnail cached;
    hover_x_ = x;
    if (thumbs_->Cached(hover_, cached)) {
        cached.requested = hover_;
        ShowThumbnail(cached);
    } else {
        thumbs_->Request(hover_);
        if (preview_ && preview_->isVisible())
            PlacePreview();
    }
}

void PlaybackControls::PlacePreview()
{
    // Centred over the mouse, above the bar, inside the window.
    QSlider* bar = pane_.TrackBar1;
    QPoint at = bar->mapToGlobal(QPoint(std::clamp(hover_x_, 0, bar->width()), 0));
    at -= QPoint(preview_->width() / 2, preview_->height() + 4);
    const QRect area = bar->window()->geometry();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - preview_->width())));
    preview_->move(at);
}

void PlaybackControls::ShowThumbnail(const TThumbnail& t)
{
    // Only the time still under the mouse (the thumbnailer keeps 0.1 s steps).
    if (std::isnan(hover_) || std::abs(t.requested - hover_) > 0.051 || t.bgra.empty())
        return;
    if (!preview_) {
        // Made at the first hover: a popup of the window, not one of its own windows.
        preview_ = new QLabel(pane_.window(), Qt::ToolTip);
        preview_->setObjectName(QStringLiteral("BarPreview"));
        preview_->setAlignment(Qt::AlignCenter);
        preview_->setStyleSheet(QStringLiteral("QLabel { background: black; border: 1px solid gray; }"));
    }
    const QImage picture(t.bgra.data(), t.width, t.height, t.width * 4, QImage::Format_ARGB32);
    preview_->setPixmap(QPixmap::fromImage(picture.copy()));
    preview_->setFixedSize(t.width + 2, t.height + 2);
    preview_->setProperty("seconds", t.pts);
    preview_->setProperty("exact", t.exact);
    PlacePreview();
    preview_->show();
}

void PlaybackControls::SetTrackBar1Maximum(double seconds)
{
    // A smaller maximum can make the slider pull its value down and signal at once. The flag keeps
    // that from turning into a seek.
    moving_bar_ = true;
    // The bar counts whole seconds, so 125.8 becomes 125; an unknown length gives 0 and the handle
    // cannot move.
    pane_.TrackBar1->setMaximum(std::isfinite(seconds) && seconds > 0 ? static_cast<int>(seconds) : 0);
    moving_bar_ = false;
}

void PlaybackControls::MoveTrackBar1(double seconds)
{
    moving_bar_ = true;
    pane_.TrackBar1->setValue(static_cast<int>(seconds));
    moving_bar_ = false;
    ShowTime(seconds);
}

void PlaybackControls::ShowTime(double seconds)
{
    const double d = Duration();
    pane_.TimeLabel->setText(QStringLiteral("%1 / %2").arg(ClockText(seconds), ClockText(d)));
}

// Runs for each picture shown until one qualifies as the file's first picture, then does nothing
// until OpenAndPlay resets the flag.
void PlaybackControls::PictureShown(double pts)
{
    if (first_picture_sent_)
        return;
    // Counted from the file's first picture; a cover picture has no time: it
    // is the picture of the whole file.
    if (!std::isnan(pts) && std::isnan(first_pts_))
        first_pts_ = pts;
    // Filtered timestamps are turned back into media seconds: at double speed a picture 0.5 after
    // the first one lies at 1.0.
    const double media = std::isnan(pts) ? NAN : (pts - first_pts_) * Speed();
    // Files of at least one second are represented by the picture at one second, shorter ones or
    // those of unknown length by their very first. The millisecond below allows for rounding, so
    // 0.9995 still counts as 1.
    const double due = Duration() >= 1.0 ? 1.0 : 0.0;
    if (!std::isnan(media) && media + 1e-3 < due)
        return;
    // The whole picture is converted only for the received file's record:
    // at 1080p that copy is 8 MB held at the start of every file.
    if (core_.Stores && core_.Flags().GETTRSNAPSHOT_FLG) {
        const QImage picture = CurrentPicture();
        // The flag is not set yet, so the next picture tries again.
        if (picture.isNull())
            return;
        core_.Stores->FirstPictureShown(picture);
    }
    first_picture_sent_ = true;
    emit FirstPictureShown();
}

bool PlaybackControls::OpenAndPlay(const QString& path)
{
    try {
        MediaPlayer1->OpenMovie(path.toStdString(), false, true);
        // Reset once the file has opened but before Play, so that pictures and the end event that
        // follow are counted for the new file.
        finished_ = false;
        first_picture_sent_ = false;
        first_pts_ = NAN;
        MediaPlayer1->Play();
        return true;
    } catch (const std::exception& e) {
        Status(QStringLiteral("Can not play %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
    // Clears up whatever the failed open left behind. The first error was already reported, so a
    // second one here is dropped.
    try {
        MediaPlayer1->CloseMovie();
    } catch (...) {
    }
    return false;
}

void PlaybackControls::Opened(const QString& path)
{
    loaded_ = true;
    // A file without pictures (or one the second decoder cannot read) has no previews.
    if (!thumbs_->Open(path.toStdString()))
        thumbs_->Close();
    core_.Flags().CURRENT_PATH = path;
    SetTrackBar1Maximum(Duration());
    MoveTrackBar1(0);
    pane_.TrackBar2->setValue(static_cast<int>(std::lround((1.0 - MediaPlayer1->Volume()) * 100)));
    UpdateKeepDisplayOn();
    emit FileOpened(path);
}

// Demuxers that read one stream from the file itself (no playlists, no
// concatenation lists, no file-name patterns).
const char* const PlaybackControls::kReceivedFileFormats =
    "mov,matroska,webm,avi,flv,mpegts,mpeg,mpegvideo,m4v,h264,hevc,ogg,wav,w64,aiff,caf,au,mp3,aac,ac3,eac3,"
    "flac,wv,ape,tta,amr,asf,nut,ivf,dv,rm,mjpeg,gif,png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,srt,ass,webvtt";

bool PlaybackControls::PlayReceivedFile(const QString& path)
{
    // The restrictions apply to this one open: the earlier options are put back whether or not the
    // file plays.
    const std::vector<std::string> saved = MediaPlayer1->Options();
    std::vector<std::string> held = saved;
    held.push_back("protocol_whitelist=file");
    held.push_back(std::string("format_whitelist=") + kReceivedFileFormats);
    MediaPlayer1->SetOptions(held);
    const bool playing = PlayMovie(path);
    MediaPlayer1->SetOptions(saved);
    return playing;
}

bool PlaybackControls::PlayMovie(const QString& path)
{
    // A file that is not there changes nothing.
    if (!QFileInfo(path).isFile()) {
        Status(QStringLiteral("Can not find the file %1").arg(path));
        return false;
    }
    MediaPlayer1->Pause();
    MediaPlayer1->CloseMovie();
    // A speed chosen before does not carry over.
    MediaPlayer1->SetVideoFilters(std::string());
    MediaPlayer1->SetAudioFilters(std::string());
    MarkSpeed(Normal);
    loaded_ = false;
    queued_seek_ = NAN;
    if (!OpenAndPlay(path)) {
        core_.Flags().CURRENT_PATH.clear();
        SetTrackBar1Maximum(0);
        emit CaptionChanged(QStringLiteral("Quillon Vantelo"));
        UpdateKeepDisplayOn();
        return false;
    }
    emit CaptionChanged(core_.Flags().HLDCAPTION + path);
    Opened(path);
    return true;
}

void PlaybackControls::OpenClick()
{
    const QStringList files = Prompts().OpenFiles(pane_.window(), tr("Open"), core_.Flags().ROOTPATH,
                                                  OpenFilters().join(QStringLiteral(";;")), DefaultOpenFilter(), true);
    if (files.isEmpty())
        return;
    OpenPlaylist(files);
}

void PlaybackControls::OpenPlaylist(const QStringList& files)
{
    auto& s = core_.Flags();
    const int max = TRunFlags::MaxPlaylist;
    const int count = std::min<int>(files.size(), max);
    for (int i = 0; i < max; i++)
        s.MEDIA_ARR[i] = i < count ? files[i] : QString();
    s.MPLAY_CTN = 0;
    MediaPlayer1->SetOptions({});
    const bool playing = PlayMovie(files[0]);
    s.MEDIA_CTN = count - 1;
    if (playing)
        emit CaptionChanged(QStringLiteral("Quillon Vantelo - ") + s.MEDIA_ARR[0]);
    if (files.size() > max)
        Status(QStringLiteral("%1 files were chosen: the first %2 are played").arg(files.size()).arg(max));
}

bool PlaybackControls::EndReached() const
{
    // The player's end, whatever the duration says (unknown for streams and
    // some raw files, stretched by a speed filter): the input was read to its
    // end and everything decoded has been shown and heard.
    if (!finished_)
        return false;
    // A file without pictures counts as done on this side, and one without sound on the other, so
    // either kind can end.
    const bool picturesDone = !MediaPlayer1->HasVideo() ||
                              (MediaPlayer1->VideoFinished() && MediaPlayer1->PictureQueue()->nb_remaining() <= 1);
    const bool soundDone = !MediaPlayer1->HasAudio() ||
                           (MediaPlayer1->AudioFinished() && MediaPlayer1->SampleQueue()->nb_remaining() == 0);
    return picturesDone && soundDone;
}

void PlaybackControls::Timer2Timer()
{
    auto& s = core_.Flags();
    // Loop ticked after the player passed its own end: this file again.
    if (pane_.LoopChk->isChecked() && EndReached()) {
        Seek(0);
        return;
    }
    if (s.MEDIA_CTN <= 0 || s.MPLAY_CTN >= s.MEDIA_CTN || !EndReached())
        return;
    s.MPLAY_CTN++;
    const QString next = s.MEDIA_ARR[s.MPLAY_CTN];
    // A missing entry is passed over.
    if (!QFileInfo(next).isFile()) {
        Status(QStringLiteral("Can not find the file %1").arg(next));
        return;
    }
    MediaPlayer1->CloseMovie();
    loaded_ = false;
    queued_seek_ = NAN;
    MediaPlayer1->SetVideoFilters(std::string());
    MediaPlayer1->SetAudioFilters(std::string());
    MarkSpeed(Normal);
    if (OpenAndPlay(next)) {
        Opened(next);
        emit CaptionChanged(QStringLiteral("Quillon Vantelo - ") + next);
    } else {
        s.CURRENT_PATH.clear();
    }
    UpdateKeepDisplayOn();
}

std::optional<PlayerStatus> PlaybackControls::Tick()
{
    UpdateKeepDisplayOn();
    if (!loaded_ || (MediaPlayer1->Duration() <= 0 && !MediaPlayer1->Playing()))
        return std::nullopt;
    PlayerStatus st;
    st.playing = MediaPlayer1->Playing();
    st.position = Position();
    st.duration = Duration();
    st.frameRate = MediaPlayer1->VideoFrameRate();
    // The user's hand on the bar wins.
    if (!pane_.TrackBar1->isSliderDown())
        MoveTrackBar1(st.position);
    return st;
}

void PlaybackControls::PauseForClose()
{
    if (MediaPlayer1->Playing())
        MediaPlayer1->Pause();
    // Switched off directly, not through UpdateKeepDisplayOn, so the result does not depend on
    // what the player reports just after Pause.
    keep_on_->Set(false);
}

void PlaybackControls::PlayClick()
{
    // Play at the end plays the file again.
    if (loaded_ && EndReached())
        Seek(0);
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
    if (Duration() > 0)
        Seek(0);
}

void PlaybackControls::JumpEndClick()
{
    if (Duration() > 0)
        Seek(Duration());
}

void PlaybackControls::TrackBar2Change(int value)
{
    // Turning the volume brings the sound back.
    if (muted_)
        pane_.MuteBtn->setChecked(false);
    MediaPlayer1->SetVolume(1.0 - value / 100.0);
}

void PlaybackControls::SetMuted(bool muted)
{
    muted_ = muted;
    if (pane_.MuteBtn->isChecked() != muted)
        pane_.MuteBtn->setChecked(muted);
    MediaPlayer1->SetVolume(muted ? 0.0 : 1.0 - pane_.TrackBar2->value() / 100.0);
}

void PlaybackControls::TogglePlay()
{
    if (MediaPlayer1->Playing() && !MediaPlayer1->Paused() && !EndReached())
        PauseClick();
    else
        PlayClick();
}

bool PlaybackControls::PlayerKey(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (mods == Qt::ControlModifier && key == Qt::Key_O) {
        OpenClick();
        return true;
    }
    const bool shift = mods == Qt::ShiftModifier;
    if (mods != Qt::NoModifier && !(shift && (key == Qt::Key_Left || key == Qt::Key_Right)))
        return false;
    switch (key) {
    case Qt::Key_Space: TogglePlay(); return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!loaded_)
            return true;
        const double step = (shift ? 1.0 : 5.0) * (key == Qt::Key_Left ? -1 : 1);
        const double d = Duration();
        double to = std::max(0.0, Position() + step);
        if (d > 0)
            to = std::min(to, d);
        Seek(to);
        return true;
    }
    case Qt::Key_Up: pane_.TrackBar2->setValue(pane_.TrackBar2->value() - 5); return true;
    case Qt::Key_Down: pane_.TrackBar2->setValue(pane_.TrackBar2->value() + 5); return true;
    case Qt::Key_M: SetMuted(!muted_); return true;
    case Qt::Key_Period: StepNextClick(); return true;
    case Qt::Key_BracketLeft: SpeedStep(-1); return true;
    case Qt::Key_BracketRight: SpeedStep(1); return true;
    case Qt::Key_Home: JumpBeginClick(); return true;
    case Qt::Key_End: JumpEndClick(); return true;
    default: return false;
    }
}

void PlaybackControls::SpeedStep(int direction)
{
    const int next = static_cast<int>(speed_) + (direction < 0 ? -1 : 1);
    if (next < 0 || next >= static_cast<int>(std::size(kSpeeds)))
        return;
    SetSpeed(static_cast<SpeedEntry>(next));
}

void PlaybackControls::MarkSpeed(SpeedEntry speed)
{
    speed_ = speed;
    if (QAction* a = pane_.SpeedMenu->findChild<QAction*>(QStringLiteral("Speed%1").arg(int(speed))))
        a->setChecked(true);
}

void PlaybackControls::LoopChange(bool checked)
{
    MediaPlayer1->SetLoop(false);
    if (checked)
        MediaPlayer1->SetLoop(true);
    // The player loops when its decoding ends; ticked after that, the loop is ours.
    if (checked && loaded_ && finished_)
        Seek(0);
}

void PlaybackControls::SetSpeed(SpeedEntry speed)
{
    const SpeedRow& e = kSpeeds[speed];
    // Read before the filters change: the clock runs on the old pace until the seek.
    const double at = loaded_ ? Position() : 0;
    MarkSpeed(speed);
    MediaPlayer1->SetVideoFilters("setpts=1.0*PTS");
    MediaPlayer1->SetAudioFilters("atempo=1.0");
    if (speed != Normal) {
        MediaPlayer1->SetVideoFilters(e.video);
        MediaPlayer1->SetAudioFilters(e.audio);
    }
    // The bar keeps the file's own length at every speed.
    SetTrackBar1Maximum(Duration());
    // The new pace takes over where the file was.
    Seek(at);
}

void PlaybackControls::UpdateKeepDisplayOn()
{
    // Includes finished_ so that the request ends with the file even if the player still reports
    // that it is playing.
    const bool playing = MediaPlayer1->Playing() && !MediaPlayer1->Paused() && !finished_;
    keep_on_->Set(playing);
}

}  // namespace vantelo
