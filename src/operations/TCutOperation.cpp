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
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace vantelo {

namespace {

int64_t Micro(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e6)); }

// The exact re-encoded cut in the source's own codecs, for what a smart cut
// cannot match: H.264 at x264's high quality (crf 18) with the source's
// profile, other codecs at the source's bit rate.
void ConfigureSourceCodecs(TAVConvertOptions& o, const TProbedMedia& media, const TSmartCutPlan& plan)
{
    for (const TProbedStream& s : media.Streams) {
        const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(s.Codec.toLatin1().constData());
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

// The same cut re-encoded in the source's codecs, by a converter of the
// task's own whose events this thread takes while it waits.
bool RunSourceCodecCut(const QString& source, const TProbedMedia& media, const TSmartCutPlan& plan, int64_t start,
                       int64_t length, const QString& output, TRunTaskControl& control)
{
    QueueDispatcher dispatcher;
    TAVConverter c(&dispatcher);
    c.ConvertOptions = TAVConvertOptions();
    ConfigureSourceCodecs(c.ConvertOptions, media, plan);
    c.ConvertOptions.StartTime = start;
    c.ConvertOptions.RecordingTime = length;
    c.InputFiles.Add(FileNameBytes(source));
    c.OutputFiles.Add(FileNameBytes(output));
    std::string error;
    bool stopped = false;
    c.OnError = [&](TAVConverter*, const std::string& message, const std::string& last, bool& handled) {
        handled = true;
        error = ErrorWithLastLog(message, last);
    };
    c.OnStopped = [&](TAVConverter*) { stopped = true; };
    c.Convert();
    bool stopAsked = false;
    while (!dispatcher.waitUntil([&] { return c.State() == csNone; }, std::chrono::milliseconds(100))) {
        if (!stopAsked && control.StopRequested()) {
            stopAsked = true;
            c.Stop();
        }
        if (length > 0)
            control.SetProgress(std::clamp(c.ConvertedDuration() * 1e6 / double(length), 0.0, 1.0));
    }
    dispatcher.drain();
    if (!error.empty())
        throw std::runtime_error(error);
    return !stopped;
}

}  // namespace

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
    if (!(Begin >= 0) || !(End > Begin))
        throw std::invalid_argument("The begin of the cut must lie before its end.");
    const TProbedMedia media = ProbeMedia(Source);
    double end = End;
    if (media.Duration > 0) {
        if (Begin >= media.Duration)
            throw std::invalid_argument(
                QStringLiteral("The begin of the cut lies at or past the end of the file (%1 s).")
                    .arg(media.Duration, 0, 'f', 2)
                    .toStdString());
        end = std::min(end, media.Duration);
    }
    if (Mode == TCutMode::Copy && notice) {
        // Packets are kept whole, so the copy can only start at a key frame.
        const double key = KeyFrameAtOrBefore(Source, Begin);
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
        r.EndNote = [note] { return *note; };
        r.Task = [source = Source, media, begin = Begin, end, note](const QStringList& work,
                                                                    TRunTaskControl& control) {
            const TSmartCutPlan plan = PlanSmartCut(source, begin, end);
            if (!plan.Possible) {
                *note = QStringLiteral("A frame-exact copy cannot be made of this file (%1): the section is "
                                       "re-encoded with its own codecs at high quality.")
                            .arg(plan.Reason);
                return RunSourceCodecCut(source, media, plan, Micro(begin), Micro(end - begin), work.first(),
                                         control);
            }
            *note = plan.CopiedGroups > 0
                        ? QStringLiteral("Frame-exact cut: %1 s copied unchanged, only the ends re-encoded.")
                              .arg(plan.CopiedSeconds, 0, 'f', 2)
                        : QStringLiteral("Frame-exact cut: the section holds no whole group of pictures to "
                                         "copy, so all of it is re-encoded.");
            return RunSmartCut(
                plan, work.first(), [&control] { return control.StopRequested(); },
                [&control](double f) { control.SetProgress(f); });
        };
        return r;
    }
    r.Configure = [source = Source, mode = Mode, profile = Profile, video = VideoFilters, audio = AudioFilters,
                   start = Micro(Begin), length = Micro(end - Begin)](TAVConverter& c, const QStringList& work,
                                                                     TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
        if (mode == TCutMode::Encode) {
            profile->ApplyProfile(c);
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
        c.OutputFiles.Add(FileNameBytes(work.first()));
    };
    return r;
}

}  // namespace vantelo
