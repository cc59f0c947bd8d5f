/*
 * Builds the request that saves one source in a chosen profile: the output name takes the
 * profile's extension, and the callback sets up the converter from copies of the operation's
 * fields.
 */
#include "TSaveOperation.h"
#include "FileNames.h"

#include "convert/TAVConverter.h"
#include "convert/TAVProfile.h"

#include <stdexcept>

namespace vantelo {

// The extension brings its own dot: "/v/clip.avi" with ".mp4" gives "/v/clip.mp4". In "/a.b/clip"
// the dot lies before the last slash, so ".mp4" is simply appended.
QString OutputPathFor(const QString& chosen, const QString& extension)
{
    if (extension.isEmpty())
        return chosen;
    const int slash = chosen.lastIndexOf(QLatin1Char('/'));
    const int dot = chosen.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the name (".clip") is not an extension.
    const bool hasExtension = dot > slash + 1;
    return (hasExtension ? chosen.left(dot) : chosen) + extension;
}

QString TSaveOperation::OutputPath() const
{
    return Profile ? OutputPathFor(Output, QString::fromStdString(Profile->Extension())) : Output;
}

TRunRequest TSaveOperation::Request() const
{
    if (!Profile)
        throw std::invalid_argument("Please choose a profile to save in.");
    TRunRequest r;
    r.Inputs << Source;
    r.Outputs << OutputPath();
    r.Record = {QStringLiteral("S"), OutputPath(), QString(), QString()};
    r.Configure = [source = Source, profile = Profile, video = VideoFilters, audio = AudioFilters](
                      TAVConverter& c, const QStringList& work, TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
        // Needs the fresh options set just before, or settings of an earlier run would remain. The
        // filters are written afterwards and so replace any the profile sets.
        profile->ApplyProfile(c);
        c.InputFiles.Clear();
        c.InputFiles.Add(FileNameBytes(source));
        c.OutputFiles.Clear();
        c.OutputFiles.Add(FileNameBytes(work.first()));
        c.ConvertOptions.FilterOptions.VideoFilters = video.toStdString();
        c.ConvertOptions.FilterOptions.AudioFilters = audio.toStdString();
    };
    return r;
}

}  // namespace vantelo
