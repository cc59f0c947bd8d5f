#include "TMergeOperation.h"
#include "FileNames.h"

#include "TMediaProbe.h"
#include "convert/TAVConverter.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vantelo {

namespace {

// The codec of the first stream of `type`, empty when there is none.
QString FirstCodec(const TProbedMedia& media, const QString& type)
{
    for (const TProbedStream& s : media.Streams)
        if (s.Type == type)
            return s.Codec;
    return {};
}

// True when the container `output`'s name chooses is known to hold `codec`.
bool ContainerTakes(const QString& output, const QString& codec)
{
    const AVOutputFormat* format = av_guess_format(nullptr, output.toUtf8().constData(), nullptr);
    const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codec.toLatin1().constData());
    return format && d && avformat_query_codec(format, d->id, FF_COMPLIANCE_NORMAL) == 1;
}

}  // namespace

TRunRequest TMergeOperation::Request() const
{
    if (Audio.isEmpty())
        throw std::invalid_argument("Please choose the audio file to merge.");
    if (Video.isEmpty())
        throw std::invalid_argument("Please choose the video file to merge.");
    const QString audioCodec = FirstCodec(ProbeMedia(Audio), QStringLiteral("audio"));
    if (audioCodec.isEmpty())
        throw std::invalid_argument("The file has no audio stream - " + FileNameBytes(Audio));
    const QString videoCodec = FirstCodec(ProbeMedia(Video), QStringLiteral("video"));
    if (videoCodec.isEmpty())
        throw std::invalid_argument("The file has no video stream - " + FileNameBytes(Video));
    const bool copyAudio = ContainerTakes(Output, audioCodec), copyVideo = ContainerTakes(Output, videoCodec);

    TRunRequest r;
    r.Inputs << Audio << Video;
    r.Outputs << Output;
    r.Record = {QStringLiteral("M"), Video, Audio, Output};
    r.Configure = [audio = Audio, video = Video, copyAudio, copyVideo](TAVConverter& c, const QStringList& work,
                                                                        TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
        // What the container takes is copied; only the rest is encoded.
        c.ConvertOptions.AudioOptions.AudioStreamCopy = copyAudio;
        c.ConvertOptions.VideoOptions.VideoStreamCopy = copyVideo;
        c.InputFiles.Clear();
        c.InputFiles.Add(FileNameBytes(audio));
        c.InputFiles.Add(FileNameBytes(video));
        // By type, not by index: many files carry their audio as stream 0.
        c.ConvertOptions.StreamMaps.Add("0:a:0");
        c.ConvertOptions.StreamMaps.Add("1:v:0");
        c.OutputFiles.Clear();
        c.OutputFiles.Add(FileNameBytes(work.first()));
    };
    return r;
}

}  // namespace vantelo
