/*
 * Turns the chosen section, given in seconds, into a TRunRequest that a run carries out later.
 * Request checks the times against the probed file, then fills in either a Task for a smart cut or
 * Configure and Check for a copy or a profile encode. The smart task plans first and then either
 * runs that plan or re-encodes the section through RunConverterCut. The closures hold copies of
 * the operation's fields, so changes made to it after Request do not reach them.
 */
#include "TCutOperation.h"
#include "FileNames.h"

#include "TMediaProbe.h"
#include "TSaveOperation.h"
#include "TSmartCut.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfile.h"
#include "runtime/Dispatcher.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace vantelo {

namespace {

// Rounds instead of truncating, so a product that lands just below a whole microsecond does not
// lose one. 1.5 s gives 1500000.
int64_t Micro(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e6)); }

// The exact re-encoded cut in the source's own codecs, for what a smart cut
// cannot match: H.264 at x264's high quality (crf 18) with the source's
// profile, other codecs at the source's bit rate.
void ConfigureSourceCodecs(TAVConvertOptions& o, const TProbedMedia& media, const TSmartCutPlan& plan)
{
    // The first video and the first audio stream decide the options: once a codec name is set,
    // later streams of that type no longer match. The options must therefore arrive with both
    // names empty, which RunConverterCut ensures by resetting them before it calls configure.
    for (const TProbedStream& s : media.Streams) {
        const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(s.Codec.toLatin1().constData());
        // An unknown codec name leaves both pointers null. For video that ends in the exception
        // below, while audio falls back to aac.
        const AVCodec* enc = d ? avcodec_find_encoder(d->id) : nullptr;
        if (s.Type == QLatin1String("video") && o.VideoOptions.VideoCodecName.empty()) {
            if (d && d->id == AV_CODEC_ID_H264) {
                o.VideoOptions.VideoCodecName = "libx264";
                o.SetAdvancedOption("crf:v", "18");
                if (!plan.VideoProfile.isEmpty())
                    o.SetAdvancedOption("profile:v", plan.VideoProfile.toStdString());
            } else {
                if (!enc)
                    throw std::invalid_argument("The video codec of the file (" + s.Codec.toStdString() +
                                                ") cannot be encoded here.");
                o.VideoOptions.VideoCodecName = enc->name;
                if (plan.VideoBitRate > 0)
                    o.VideoOptions.Bitrate = static_cast<int32_t>(plan.VideoBitRate);
            }
            // Keeps the source's pixel format; a name FFmpeg does not know leaves the option as it
            // was.
            const AVPixelFormat fmt = av_get_pix_fmt(s.PixelFormat.toLatin1().constData());
            if (fmt != AV_PIX_FMT_NONE)
                o.VideoOptions.FramePixFormat = fmt;
        } else if (s.Type == QLatin1String("audio") && o.AudioOptions.AudioCodecName.empty()) {
            o.AudioOptions.AudioCodecName = enc ? enc->name : "aac";
            o.AudioOptions.AudioSampleRate = s.SampleRate;
            o.AudioOptions.AudioChannels = s.Channels;
            if (plan.AudioBitRate > 0)
                o.AudioOptions.Bitrate = static_cast<int32_t>(plan.AudioBitRate);
        }
    }
}

// Throws when `path` holds not one packet: a section without data (a file
// cut short, a picture) must not end as an empty file reported as a cut.
void RequireData(const QString& path)
{
    // A file that cannot be opened counts as empty too. The failed open leaves the context null,
    // so there is nothing to close in that case. Reading one packet is enough, as the test is for
    // presence and not for whether it decodes.
    AVFormatContext* ic = nullptr;
    const std::string name = FileNameBytes(path);
    bool any = false;
    if (avformat_open_input(&ic, name.c_str(), nullptr, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        any = pkt && ic->nb_streams > 0 && av_read_frame(ic, pkt) >= 0;
        av_packet_free(&pkt);
        avformat_close_input(&ic);
    }
    if (!any)
        throw std::runtime_error(kEmptySection);
}

// Only a plain file can be read back; a device or a pipe is taken at its word.
void RequireDataInFile(const QString& path)
{
    if (TOperationRun::WritesThroughWorkFile(path))
        RequireData(path);
}

// A cut by a converter of the task's own whose events this thread takes
// while it waits; `configure` sets up its options.
bool RunConverterCut(const QString& source, const std::function<void(TAVConverter&)>& configure, int64_t start,
                     int64_t length, const QString& output, TRunTaskControl& control)
{
    // Declared before the converter that uses it, so it is destroyed after it.
    QueueDispatcher dispatcher;
    TAVConverter c(&dispatcher);
    c.ConvertOptions = TAVConvertOptions();
    configure(c);
    // Set after configure, so the section asked for wins over times that configure may have put in
    // the options.
    c.ConvertOptions.StartTime = start;
    c.ConvertOptions.RecordingTime = length;
    c.InputFiles.Clear();
    c.InputFiles.Add(FileNameBytes(source));
    c.OutputFiles.Clear();
    c.OutputFiles.Add(FileNameBytes(output));
    std::string error;
    bool stopped = false;
    // The error is only stored here and thrown after the loop, once the converter is back at
    // csNone, instead of being thrown out of its event handler.
    c.OnError = [&](TAVConverter*, const std::string& message, const std::string& last, bool& handled) {
        handled = true;
        error = ErrorWithLastLog(message, last);
    };
    c.OnStopped = [&](TAVConverter*) { stopped = true; };
    c.Convert();
    bool stopAsked = false;
    // Each turn waits at most 100 ms, then looks at the stop request and the progress. Stop is
    // called once, and the loop goes on until the converter has really ended, because the handlers
    // refer to locals of this function.
    while (!dispatcher.waitUntil([&] { return c.State() == csNone; }, std::chrono::milliseconds(100))) {
        if (!stopAsked && control.StopRequested()) {
            stopAsked = true;
            c.Stop();
        }
        // The converted duration is in seconds and the length in microseconds: 2.5 s of 10000000
        // gives 0.25. The clamp holds the value in range when the converter runs past the section.
        if (length > 0)
            control.SetProgress(std::clamp(c.ConvertedDuration() * 1e6 / double(length), 0.0, 1.0));
    }
    // Handles events still queued when the state changed, so a late error or stop is seen by the
    // tests below.
    dispatcher.drain();
    if (!error.empty())
        throw std::runtime_error(error);
    // A stopped cut returns false before the data check, since its output may rightly be
    // incomplete. An error takes precedence over a stop.
    if (stopped)
        return false;
    RequireDataInFile(output);
    return true;
}

// The same cut re-encoded in the source's codecs.
bool RunSourceCodecCut(const QString& source, const TProbedMedia& media, const TSmartCutPlan& plan, int64_t start,
                       int64_t length, const QString& output, TRunTaskControl& control)
{
    // Capturing by reference works because configure is called before RunConverterCut returns and
    // is not kept.
    return RunConverterCut(
        source, [&](TAVConverter& c) { ConfigureSourceCodecs(c.ConvertOptions, media, plan); }, start, length, output,
        control);
}

}  // namespace

// A profile's extension or the source's suffix goes to OutputPathFor; a copy keeps Output as
// typed. An encode without a profile also gets Output, and Request rejects that case.
QString TCutOperation::OutputPath() const
{
    if (Mode == TCutMode::Encode && Profile)
        return OutputPathFor(Output, QString::fromStdString(Profile->Extension()));
    if (Mode == TCutMode::Smart) {
        const QString suffix = QFileInfo(Source).suffix();
        return suffix.isEmpty() ? Output : OutputPathFor(Output, QLatin1Char('.') + suffix);
    }
    return Output;
}

TRunRequest TCutOperation::Request(QString* notice) const
{
    if (Mode == TCutMode::Encode && !Profile)
        throw std::invalid_argument("Please choose a profile to save in.");
    // Written as negated comparisons so that NaN is refused too: each comparison with it is false.
    if (!(Begin >= 0) || !(End > Begin))
        throw std::invalid_argument("The begin of the cut must lie before its end.");
    // A copy cut also needs the key frame it starts at: found in the same opening.
    const bool wantKey = Mode == TCutMode::Copy && notice;
    // The -1 stands for no key frame wanted, as Begin itself is never negative here.
    const TProbedMedia media = ProbeMedia(Source, wantKey ? Begin : -1);
    double end = End;
    // Without a known duration the end stays as given. With one, a cut from 5 to 20 s in a 12 s
    // file ends at 12, so its length is 7 s.
    if (media.Duration > 0) {
        if (Begin >= media.Duration)
            throw std::invalid_argument(
                QStringLiteral("The begin of the cut lies at or past the end of the file (%1 s).")
                    .arg(media.Duration, 0, 'f', 2)
                    .toStdString());
        end = std::min(end, media.Duration);
    }
    if (wantKey) {
        // Packets are kept whole, so the copy can only start at a key frame.
        const double key = media.KeyFrame;
        // Differences up to a millisecond are not reported, and the notice then stays untouched.
        if (std::fabs(key - Begin) > 1e-3)
            *notice = QStringLiteral("Without re-encoding the cut starts at the key frame at %1 s.").arg(key, 0, 'f', 3);
    }

    TRunRequest r;
    r.Inputs << Source;
    r.Outputs << OutputPath();
    r.Record = {QStringLiteral("C"), Source, QString(), OutputPath()};
    if (Mode == TCutMode::Smart) {
        // The plan reads every packet header of the section, which takes a
        // while on a long one: it is made on the run's thread, not the caller's,
        // and what it decided reaches the user with the result.
        auto note = std::make_shared<QString>();
        // The task writes the note and this reads it. Both closures share ownership because they
        // outlive this call; before the task has set it, the note is empty.
        r.EndNote = [note] { return *note; };
        r.Task = [source = Source, media, begin = Begin, end, note](const QStringList& work,
                                                                    TRunTaskControl& control) {
            const TSmartCutPlan plan = PlanSmartCut(source, begin, end);
            if (!plan.Possible) {
                *note = QStringLiteral("A frame-exact copy cannot be made of this file (%1): the section is "
                                       "re-encoded with its own codecs at high quality.")
                            .arg(plan.Reason);
                // Uses the streams probed in Request, so the file is not probed again for the
                // fallback.
                return RunSourceCodecCut(source, media, plan, Micro(begin), Micro(end - begin), work.first(),
                                         control);
            }
            *note = plan.CopiedGroups > 0
                        ? QStringLiteral("Frame-exact cut: %1 s copied unchanged, only the ends re-encoded.")
                              .arg(plan.CopiedSeconds, 0, 'f', 2)
                    : !plan.NoCopyReason.isEmpty()
                        ? QStringLiteral("Frame-exact cut: nothing can be copied unchanged (%1), so all of the "
                                         "section is re-encoded.")
                              .arg(plan.NoCopyReason)
                        : QStringLiteral("Frame-exact cut: the section holds no whole group of pictures to "
                                         "copy, so all of it is re-encoded.");
            return RunSmartCut(
                plan, work.first(), [&control] { return control.StopRequested(); },
                [&control](double f) { control.SetProgress(f); });
        };
        // Leaves Configure and Check unset for a smart cut; the re-encoding fallback tests its
        // output inside RunConverterCut.
        return r;
    }
    // Start and length are worked out now, from the end already limited to the file's duration.
    r.Configure = [source = Source, mode = Mode, profile = Profile, video = VideoFilters, audio = AudioFilters,
                   start = Micro(Begin), length = Micro(end - Begin)](TAVConverter& c, const QStringList& work,
                                                                     TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
        if (mode == TCutMode::Encode) {
            profile->ApplyProfile(c);
            // Assigned after ApplyProfile, so the operation's filters replace the ones a profile
            // may set, even when they are empty.
            c.ConvertOptions.FilterOptions.VideoFilters = video.toStdString();
            c.ConvertOptions.FilterOptions.AudioFilters = audio.toStdString();
        } else {
            c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
            c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
        }
        c.ConvertOptions.StartTime = start;
        c.ConvertOptions.RecordingTime = length;
        c.InputFiles.Clear();
        c.InputFiles.Add(FileNameBytes(source));
        c.OutputFiles.Clear();
        // Writes to the path the run hands over, which need not be the one in Outputs.
        c.OutputFiles.Add(FileNameBytes(work.first()));
    };
    // Runs on the same work path, so a copy or encode without a single packet fails instead of
    // passing as a finished cut.
    r.Check = [](const QStringList& work) { RequireDataInFile(work.first()); };
    return r;
}

}  // namespace vantelo
