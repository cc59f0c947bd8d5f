/*
 * Builds the request for a join: the sources become the lines of a concat list, and each later one
 * is probed and compared with the first before anything is written. The request's Configure step
 * then writes that list to a temporary file and sets the converter to copy video and audio packets
 * from it. Differing private codec data does not stop the join; it only decides whether the
 * demuxer may convert packets.
 */
#include "TJoinOperation.h"
#include "FileNames.h"

#include "TMediaProbe.h"
#include "convert/TAVConverter.h"

#include <fstream>
#include <stdexcept>

namespace vantelo {

// For /v/it's.mp4 the line reads file '/v/it'\''s.mp4'.
QString ConcatListLine(const QString& path)
{
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        throw std::invalid_argument("A file whose name holds a line break cannot be joined - " + FileNameBytes(path));
    // Inside single quotes everything is literal; a quote itself closes the
    // quoted part, is escaped outside it and the quoting reopens.
    QString quoted = path;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QStringLiteral("file '") + quoted + QStringLiteral("'\n");
}

TRunRequest TJoinOperation::Request() const
{
    if (Sources.isEmpty())
        throw std::invalid_argument("Please add the video files to join.");
    if (Sources.size() < 2)
        throw std::invalid_argument("Please add a second video file to join.");
    // Absolute names, since the demuxer takes relative ones from the list file's folder.
    QString list;
    for (const QString& s : Sources)
        list += ConcatListLine(AbsoluteFileName(s));

    const TProbedMedia first = ProbeMedia(Sources.first());
    bool sameExtraData = true;
    for (int i = 1; i < Sources.size(); ++i) {
        const TProbedMedia other = ProbeMedia(Sources[i]);
        // All three texts go into one arg() call below, so a %2 inside a file name is not taken
        // for a place marker.
        const QString diff = StreamDifference(first, other);
        if (!diff.isEmpty())
            throw std::invalid_argument(QStringLiteral("%1 cannot be joined to %2: %3")
                                            .arg(Sources[i], Sources.first(), diff)
                                            .toStdString());  // names shown as text
        // Both files have the same number of streams here, or StreamDifference would have told a
        // difference.
        for (size_t s = 0; s < first.Streams.size(); ++s)
            sameExtraData = sameExtraData && first.Streams[s].ExtraData == other.Streams[s].ExtraData;
    }

    TRunRequest r;
    r.Inputs = Sources;
    r.Outputs << Output;
    r.Record = {QStringLiteral("J"), Sources[0], Sources[1], Output};
    r.Configure = [list, sameExtraData](TAVConverter& c, const QStringList& work, TOperationRun& run) {
        const QString listFile = run.TempFile(QStringLiteral(".txt"));
        const std::string bytes = FileNameBytes(list);
        std::ofstream f(FileNameBytes(listFile), std::ios::binary | std::ios::trunc);
        // The flush brings a full disk to light here; the throw ends in TOperationRun::Start,
        // which removes the list and the work file.
        if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush())
            throw std::runtime_error("Cannot write the list of files to join - " + FileNameBytes(listFile));
        f.close();
        c.ConvertOptions = TAVConvertOptions();
        c.ConvertOptions.InputFormats.Add("concat");
        // The demuxer's default refuses absolute paths.
        c.ConvertOptions.SetInputOption("safe", "0");
        // Equal parameter sets: the packets go through byte for byte.
        if (sameExtraData)
            c.ConvertOptions.SetInputOption("auto_convert", "0");
        c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
        c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
        c.InputFiles.Clear();
        c.InputFiles.Add(FileNameBytes(listFile));
        c.OutputFiles.Clear();
        c.OutputFiles.Add(FileNameBytes(work.first()));
    };
    return r;
}

}  // namespace vantelo
