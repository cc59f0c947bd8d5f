/*
 * Turns a recording mode and its choices into a run request, and tells what the session can
 * capture. Request checks the choices, resolves devices and regions, and gathers the capture
 * settings in a session object that the request's callbacks share. The capture inputs learn of
 * those settings only in Configure, which starts the clock, adds them and puts the returned
 * handles into input URLs. Stopping sets flags in the same settings, EndNote reads their end
 * reasons, and the handles go back when the last holder of the session is gone.
 */
#include "TRecordOperation.h"

#include "convert/TAVConverter.h"
#include "runtime/InputRegistry.h"
#include "runtime/TAVCapture.h"
#include "runtime/TSysDevEnum.h"
#include "runtime/capture/TCaptureInputs.h"
#include "runtime/capture/TPipeWireInput.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vantelo {

namespace {

using std::invalid_argument;

// "0" and "1" count only as the whole text, so "2" or "10" is looked up as a source name;
// "Default" in any case passes.
bool IsDefaultAudio(const QString& source)
{
    return source.isEmpty() || source == QLatin1String("0") || source == QLatin1String("1") ||
           source.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0;
}

// A device given by path, by its name for the capture input, or by its friendly name (any case).
QString ResolveDevice(const QString& given, const std::vector<TFilCatNode>& devices, const char* what)
{
    // An exact device name wins over every friendly name, so this pass must finish before the next
    // one starts.
    for (const TFilCatNode& d : devices)
        if (QString::fromStdString(d.DeviceName) == given)
            return given;
    // Walks from the end, so of two devices sharing a friendly name the one listed last is taken.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if (QString::fromStdString(it->FriendlyName).compare(given, Qt::CaseInsensitive) == 0)
            return QString::fromStdString(it->DeviceName);
    throw invalid_argument(std::string("The ") + what + " \"" + given.toStdString() + "\" was not found.");
}

// Keeps the capture settings of one run and gives their handles back when the run goes.
struct TRecordSession {
    // One clock object goes to the picture and the sound settings alike; a separate one for either
    // would let their times drift apart.
    std::shared_ptr<TCaptureClock> clock = std::make_shared<TCaptureClock>();
    std::shared_ptr<TGdi2Settings> gdi2;
    std::shared_ptr<TAudioCapSettings> audio;
    std::shared_ptr<TPipeWireSettings> cast;
    std::unique_ptr<TScreenCastSession> portal;  // the portal's session lives as long as the run
    // -1 means not added yet. A request that is dropped before Configure ran therefore has nothing
    // to remove in the destructor.
    int64_t gdi2Handle = -1, audioHandle = -1, castHandle = -1;

    ~TRecordSession()
    {
        if (gdi2Handle >= 0)
            CaptureInputs().Gdi2->Remove(gdi2Handle);
        if (castHandle >= 0)
            CaptureInputs().PipeWire->Remove(castHandle);
        if (audioHandle >= 0)
            CaptureInputs().AudioCap->Remove(audioHandle);
    }
    // Only raises flags and returns without waiting. An x11grab or webcam input has no settings
    // object here, so only its sound, if any, is told to end.
    void Stop()
    {
        if (gdi2)
            gdi2->stop = true;
        if (cast)
            cast->stop = true;
        if (audio)
            audio->stop = true;
    }
    QString EndNote() const
    {
        // At most one of gdi2 and cast is set. The picture's reason comes first; the sound's is
        // used only when the picture has none to give.
        std::string note = gdi2 ? gdi2->EndReason() : cast ? cast->EndReason() : std::string();
        if (note.empty() && audio)
            note = audio->EndReason();
        return QString::fromStdString(note);
    }
};

}  // namespace

std::vector<TFilCatNode> SystemRecordDevices(bool video)
{
    return SystemDeviceSource(video ? CLSID_VideoInputDeviceCategory : CLSID_AudioInputDeviceCategory);
}

QString ScreenSessionProblem()
{
    if (!IsWaylandSession())
        return {};
    TScreenCastOffer offer;
    QString why;
    if (!ScreenCastOffered(offer, &why))
        return QStringLiteral("Screen recording on Wayland needs the desktop's screen-cast portal: %1").arg(why);
    return {};
}

QString ScreenCaptureKind()
{
    if (IsWaylandSession()) {
        TScreenCastOffer offer;
        QString why;
        if (!ScreenCastOffered(offer, &why))
            return QStringLiteral("Wayland (%1): no screen-cast portal (%2)")
                .arg(QString::fromUtf8(std::getenv("WAYLAND_DISPLAY")), why);
        QStringList what;
        if (offer.Monitor)
            what << QStringLiteral("monitor (--screen)");
        if (offer.Window)
            what << QStringLiteral("window (--screen --window)");
        // The last two texts go in with one call, which replaces %3 and %4 in a single pass, so a
        // percent sign inside the version text cannot be taken for a place marker.
        return QStringLiteral("Wayland (%1): screen-cast portal version %2, PipeWire %3: %4")
            .arg(QString::fromUtf8(std::getenv("WAYLAND_DISPLAY")))
            .arg(offer.Version)
            .arg(QString::fromUtf8(PipeWireVersion()), what.join(QStringLiteral(", ")));
    }
    const char* display = std::getenv("DISPLAY");
    int w = 0, h = 0;
    if (!ScreenSize("", w, h))
        return QStringLiteral("no X display (DISPLAY is %1)").arg(display ? QString::fromUtf8(display) : QStringLiteral("not set"));
    return QStringLiteral("X11 (%1) %2x%3: x11grab or gdi2 (--screen)").arg(QString::fromUtf8(display ? display : "")).arg(w).arg(h);
}

// Each kind has its own key, so the token of a window cast does not overwrite the one kept for a
// monitor.
QString ScreenCastTokenKey(TCastSource source)
{
    return source == TCastSource::Window ? QStringLiteral("WindowRestoreToken") : QStringLiteral("MonitorRestoreToken");
}

bool ParseRegion(const QString& text, TRecordRegion& region)
{
    // At most five digits per number keeps toInt within range. The offset is all or nothing:
    // "640x480" gives 0,0 and "640x480+10" is refused, as is a minus sign. "0x0" does pass;
    // Request turns down empty sizes.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})(?:\\+(\\d{1,5})\\+(\\d{1,5}))?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    region.Width = m.captured(1).toInt();
    region.Height = m.captured(2).toInt();
    region.X = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    region.Y = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    return true;
}

TRunRequest TRecordOperation::Request() const
{
    // Note is mutable and outlives the call, so a rounding message from an earlier request must
    // not show up for this one.
    Note.clear();
    if (Output.isEmpty())
        throw invalid_argument("No output file was given.");
    // NaN slips through both comparisons, which is why isfinite is asked as well.
    if (Rate < 0 || Rate > 240 || !std::isfinite(Rate))
        throw invalid_argument("The frame rate must lie between 0 and 240.");
    if (Seconds < 0 || !std::isfinite(Seconds))
        throw invalid_argument("The recording length must not be negative.");

    const bool screen = Mode == TRecordMode::Screen || Mode == TRecordMode::ScreenAudio;
    const bool webcam = Mode == TRecordMode::Webcam || Mode == TRecordMode::WebcamAudio;
    // Device mode records sound only when a source is named; an empty source there means no sound,
    // while in the other sound modes it means the default source.
    const bool sound = Mode == TRecordMode::ScreenAudio || Mode == TRecordMode::Audio ||
                       Mode == TRecordMode::WebcamAudio ||
                       (Mode == TRecordMode::Device && !AudioSource.isEmpty());
    QString grabber = Grabber.isEmpty() ? (Mode == TRecordMode::ScreenAudio ? QStringLiteral("gdi2")
                                                                           : QStringLiteral("x11grab"))
                                        : Grabber;
    // Checked under Wayland too, although the grabber is not used there: an unknown name is
    // refused in every session.
    if (screen && grabber != QLatin1String("x11grab") && grabber != QLatin1String("gdi2"))
        throw invalid_argument("The grabber is x11grab or gdi2.");

    auto session = std::make_shared<TRecordSession>();
    QString videoUrl, videoFormat;
    QStringList inputOptions;
    int rateNum = 30000, rateDen = 1001;
    // Thousandths keep fractional rates: 29.97 becomes 29970/1000 and 25 becomes 25000/1000. A
    // rate of 0 leaves 30000/1001.
    if (Rate > 0) {
        rateNum = static_cast<int>(std::lround(Rate * 1000));
        rateDen = 1000;
    }

    bool wantCast = false;
    // Only the size can be judged here, as the stream is not known yet. The region's place is
    // compared with the monitor after the portal has answered.
    if (screen && IsWaylandSession()) {
        if (HasRegion && (Region.Width <= 0 || Region.Height <= 0))
            throw invalid_argument("The region's width and height must be above 0.");
        if (HasRegion && (Region.Width % 2 || Region.Height % 2))
            Note = QStringLiteral("The region was rounded down to even sizes: %1x%2")
                       .arg(Region.Width & ~1)
                       .arg(Region.Height & ~1);
        // Clearing the lowest bit turns 641 into 640 but 1 into 0, so a width or height of 1 gets
        // past the first check and is caught here.
        if (HasRegion && ((Region.Width & ~1) <= 0 || (Region.Height & ~1) <= 0))
            throw invalid_argument("The region's width and height must be above 0.");
        wantCast = true;
    } else if (screen) {
        const QString problem = ScreenSessionProblem();
        if (!problem.isEmpty())
            throw invalid_argument(problem.toStdString());
        const std::string display = Display.toStdString();
        int sw = 0, sh = 0;
        if (!ScreenSize(display, sw, sh))
            throw invalid_argument("No X display to record: " +
                                   (display.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "DISPLAY is not set")
                                                    : display));
        // The whole screen is the fallback. An explicit region goes before the capture object,
        // whose present size and offset are used otherwise.
        TRecordRegion r{sw, sh, 0, 0};
        std::shared_ptr<TAVCapture> capture = Capture;
        if (HasRegion)
            r = Region;
        else if (capture)
            r = {capture->GetWidth(), capture->GetHeight(), capture->GetXOffset(), capture->GetYOffset()};
        if (r.Width <= 0 || r.Height <= 0)
            throw invalid_argument("The region's width and height must be above 0.");
        // The encoders take even sizes only.
        if (r.Width % 2 || r.Height % 2) {
            Note = QStringLiteral("The region was rounded down to even sizes: %1x%2").arg(r.Width & ~1).arg(r.Height & ~1);
            r.Width &= ~1;
            r.Height &= ~1;
            if (r.Width <= 0 || r.Height <= 0)
                throw invalid_argument("The region's width and height must be above 0.");
            // The capture object would still report its odd size, so it is let go and the rounded
            // numbers are used as a fixed region below.
            capture.reset();
        }
        // Comes after the rounding on purpose: on a 1920 wide screen, 1281 at X 640 becomes 1280
        // and just fits, since 640 + 1280 = 1920.
        if (r.X < 0 || r.Y < 0 || r.X + r.Width > sw || r.Y + r.Height > sh)
            throw invalid_argument("Specified size greater than Desktop size.");
        if (grabber == QLatin1String("x11grab")) {
            videoFormat = QStringLiteral("x11grab");
            videoUrl = Display.isEmpty() ? QString::fromUtf8(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0")
                                         : Display;
            // x11grab gets plain numbers, so a capture object contributes only its size and place
            // at this moment; later moves are followed by gdi2 alone.
            inputOptions << QStringLiteral("video_size=%1x%2").arg(r.Width).arg(r.Height)
                         << QStringLiteral("grab_x=%1").arg(r.X) << QStringLiteral("grab_y=%1").arg(r.Y)
                         << QStringLiteral("framerate=%1/%2").arg(rateNum).arg(rateDen)
                         << QStringLiteral("draw_mouse=0");
        } else {
            session->gdi2 = std::make_shared<TGdi2Settings>();
            // The live object is handed on only when no region was given and its size was even;
            // otherwise the area stays fixed for the run.
            session->gdi2->region =
                (capture && !HasRegion) ? capture : std::make_shared<TFixedCapture>(r.Width, r.Height, r.X, r.Y);
            session->gdi2->display = display;
            session->gdi2->rate_num = rateNum;
            session->gdi2->rate_den = rateDen;
            session->gdi2->clock = session->clock;
        }
    } else if (webcam || (Mode == TRecordMode::Device && !VideoDevice.isEmpty())) {
        // An empty Devices function counts as no devices, which ends in the message below instead
        // of a call that throws.
        const std::vector<TFilCatNode> cams = Devices ? Devices(true) : std::vector<TFilCatNode>{};
        if (cams.empty())
            throw invalid_argument("No webcam was found: no video capture device is connected.");
        const QString device = (VideoDevice.isEmpty() || VideoDevice == QLatin1String("0"))
                                   ? QString::fromStdString(cams.front().DeviceName)
                                   : ResolveDevice(VideoDevice, cams, "video device");
        videoFormat = QStringLiteral("video4linux2");
        videoUrl = device;
        // Without a chosen rate the device is not asked for one; Configure still sets 30000/1001
        // for the output.
        if (Rate > 0)
            inputOptions << QStringLiteral("framerate=%1/%2").arg(rateNum).arg(rateDen);
    } else if (Mode == TRecordMode::Device && AudioSource.isEmpty()) {
        // Device mode with a sound source but no video device matches none of these branches and
        // goes on as a sound-only recording.
        throw invalid_argument("Please specify a capture device!");
    }

    if (sound) {
        session->audio = std::make_shared<TAudioCapSettings>();
        session->audio->clock = session->clock;
        session->audio->format.clear();  // the sound server, else ALSA
        // For a default source the device field is left as it was built, and the device list is
        // not asked for.
        if (!IsDefaultAudio(AudioSource)) {
            const std::vector<TFilCatNode> sources = Devices ? Devices(false) : std::vector<TFilCatNode>{};
            session->audio->device = ResolveDevice(AudioSource, sources, "sound source").toStdString();
        }
    }

    // Asked last, once everything else is known to be right: the desktop may show its picker.
    if (wantCast) {
        TScreenCastChoice choice;
        choice.Source = CastSource;
        choice.ShowCursor = ShowCursor;
        choice.RestoreToken = RestoreToken;
        try {
            session->portal = OpenScreenCast(choice);
        } catch (const EPortalError& e) {
            // Callers are promised invalid_argument for every refused choice, so the portal's own
            // error type is translated here.
            throw invalid_argument(e.what());
        }
        // Handed over before the region is compared with the stream, so the desktop's choice can
        // be restored even when that check then refuses the request.
        if (OnRestoreToken && !session->portal->RestoreToken().isEmpty())
            OnRestoreToken(session->portal->RestoreToken());
        const TCastStream stream = session->portal->Streams().front();
        session->cast = std::make_shared<TPipeWireSettings>();
        session->cast->fd = session->portal->TakeFd();
        session->cast->node = stream.Node;
        // A stream width of 0 means the size was not told, so the bounds check is skipped here.
        if (HasRegion) {
            // A crop of the chosen monitor; the stream's own size is checked again at the open.
            if (stream.Width > 0 && (Region.X < 0 || Region.Y < 0 || Region.X + (Region.Width & ~1) > stream.Width ||
                                     Region.Y + (Region.Height & ~1) > stream.Height))
                throw invalid_argument("Specified size greater than Desktop size.");
            session->cast->crop_x = Region.X;
            session->cast->crop_y = Region.Y;
            session->cast->crop_width = Region.Width & ~1;
            // With no region, an odd stream is cropped to even sizes: 1367x768 becomes 1366x768.
            // An even one leaves the crop fields untouched.
            session->cast->crop_height = Region.Height & ~1;
        } else if (stream.Width % 2 || stream.Height % 2) {
            session->cast->crop_width = stream.Width & ~1;
            session->cast->crop_height = stream.Height & ~1;
        }
        session->cast->rate_num = rateNum;
        session->cast->rate_den = rateDen;
        session->cast->clock = session->clock;
    }

    TRunRequest r;
    r.Outputs << Output;
    r.Record = {QStringLiteral("R"), QString(), QString(), Output};
    r.StopIsSuccess = true;
    r.KeepPartialOnFailure = true;
    // The callbacks hold the session by shared pointer and not this operation, which may be gone
    // by the time they run.
    r.Stopping = [session] { session->Stop(); };
    r.EndNote = [session] { return session->EndNote(); };
    // Microseconds: 2.5 seconds gives 2500000. A length of 0 becomes the largest value, so only a
    // stop or the source's end finishes the recording.
    const int64_t limit = Seconds > 0 ? static_cast<int64_t>(std::llround(Seconds * 1e6))
                                      : std::numeric_limits<int64_t>::max();
    const QString suffix = QFileInfo(Output).suffix().toLower();
    r.Configure = [session, videoUrl, videoFormat, inputOptions, limit, suffix, rateNum, rateDen](
                      TAVConverter& c, const QStringList& work, TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
        c.InputFiles.Clear();
        c.ConvertOptions.InputFormats.Clear();
        c.ConvertOptions.InputOptions.Clear();
        // The recording's clock starts now; its own inputs count from here.
        session->clock->epoch = MonotonicMicros();
        auto& inputs = CaptureInputs();
        if (session->gdi2) {
            // The handle is kept in the session, whose destructor removes it; the URL carries it
            // so that the input can find its settings.
            session->gdi2Handle = inputs.Gdi2->Add(session->gdi2);
            c.InputFiles.Add(InputUrl("gdi2", session->gdi2Handle));
            // Each input file needs its entry in InputFormats at the same position. The empty text
            // holds the place for inputs whose URL already names them.
            c.ConvertOptions.InputFormats.Add("");
        } else if (session->cast) {
            session->castHandle = inputs.PipeWire->Add(session->cast);
            c.InputFiles.Add(InputUrl("pipewire", session->castHandle));
            c.ConvertOptions.InputFormats.Add("");
        } else if (!videoUrl.isEmpty()) {
            c.InputFiles.Add(videoUrl.toStdString());
            c.ConvertOptions.InputFormats.Add(videoFormat.toStdString());
            for (const QString& o : inputOptions)
                c.ConvertOptions.InputOptions.Add(o.toStdString());
        }
        // Added after the picture, so sound is the second input when there is video and the first
        // when there is none.
        if (session->audio) {
            session->audioHandle = inputs.AudioCap->Add(session->audio);
            c.InputFiles.Add(InputUrl("audiocap", session->audioHandle));
            c.ConvertOptions.InputFormats.Add("");
        }
        c.ConvertOptions.RecordingTime = limit;
        // Live sources: encode fast enough to keep up.
        const bool h264 = suffix == QLatin1String("mp4") || suffix == QLatin1String("mkv") ||
                          suffix == QLatin1String("mov") || suffix == QLatin1String("flv");
        const bool hasVideo = session->gdi2 || session->cast || !videoUrl.isEmpty();
        // Sound alone in an mkv or mp4 must not get a video codec, and other suffixes such as webm
        // keep the converter's own choice.
        if (h264 && hasVideo) {
            c.ConvertOptions.VideoOptions.VideoCodecName = "libx264";
            c.ConvertOptions.OutputOptions.Add("preset=ultrafast");
        }
        if (hasVideo) {
            c.ConvertOptions.VideoOptions.FrameRate.num = rateNum;
            c.ConvertOptions.VideoOptions.FrameRate.den = rateDen;
        }
        c.OutputFiles.Clear();
        c.OutputFiles.Add(work.first().toStdString());
    };
    return r;
}

}  // namespace vantelo
