#include "TCutOperation.h"

#include "TMediaProbe.h"
#include "TSaveOperation.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfile.h"

#include <cmath>
#include <stdexcept>

namespace vantelo {

namespace {

int64_t Micro(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e6)); }

}  // namespace

QString TCutOperation::OutputPath() const
{
    if (Mode == TCutMode::Encode && Profile)
        return OutputPathFor(Output, QString::fromStdString(Profile->Extension()));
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
        c.InputFiles.Add(source.toStdString());
        c.OutputFiles.Clear();
        c.OutputFiles.Add(work.first().toStdString());
    };
    return r;
}

}  // namespace vantelo
