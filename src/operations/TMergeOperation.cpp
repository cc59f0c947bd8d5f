#include "TMergeOperation.h"
#include "FileNames.h"

#include "TMediaProbe.h"
#include "convert/TAVConverter.h"

#include <stdexcept>

namespace vantelo {

TRunRequest TMergeOperation::Request() const
{
    if (Audio.isEmpty())
        throw std::invalid_argument("Please choose the audio file to merge.");
    if (Video.isEmpty())
        throw std::invalid_argument("Please choose the video file to merge.");
    if (!ProbeMedia(Audio).Has(QStringLiteral("audio")))
        throw std::invalid_argument("The file has no audio stream - " + FileNameBytes(Audio));
    if (!ProbeMedia(Video).Has(QStringLiteral("video")))
        throw std::invalid_argument("The file has no video stream - " + FileNameBytes(Video));

    TRunRequest r;
    r.Inputs << Audio << Video;
    r.Outputs << Output;
    r.Record = {QStringLiteral("M"), Video, Audio, Output};
    r.Configure = [audio = Audio, video = Video](TAVConverter& c, const QStringList& work, TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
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
