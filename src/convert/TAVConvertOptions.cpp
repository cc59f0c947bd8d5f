/*
 * Copies option objects onto one another and checks values on the way in. Each class's Assign
 * first passes the source through Same, which throws for a foreign class before a field is
 * touched; TAVConvertOptions::Assign then works down the tree through its parts. Restricted values
 * go through setters, which refuse in different ways: by throwing, by a message, or by silently
 * keeping the old value. SetOption maintains the "Key=Value" lists.
 */
#include "TAVConvertOptions.h"

#include "MessageBox.h"
#include "runtime/AVError.h"

namespace vantelo {

void TPersistent::Assign(const TPersistent& source) { AssignError(source); }

void TPersistent::AssignError(const TPersistent& source) const
{
    throw EAVError(Format("Cannot assign a %s to a %s", source.ClassName(), ClassName()));
}

// Casts the source to T or throws, naming both classes. A class derived from T passes too, and
// then only T's fields are copied.
template <typename T>
static const T& Same(const TPersistent& self, const TPersistent& source)
{
    auto* s = dynamic_cast<const T*>(&source);
    if (!s)
        throw EAVError(Format("Cannot assign a %s to a %s", source.ClassName(), self.ClassName()));
    return *s;
}

// Takes both numbers as they are, without reducing them, so a 0 for "not set" is copied too.
void TRational::Assign(const TPersistent& source)
{
    const auto& s = Same<TRational>(*this, source);
    num = s.num;
    den = s.den;
}

void TAudioOptions::SetAudioSampleFmt(TAVAudioSampleFormat value)
{
    if (value != sfAuto)
        FAudioSampleFmt = value;
}

void TAudioOptions::Assign(const TPersistent& source)
{
    const auto& s = Same<TAudioOptions>(*this, source);
    AudioChannels = s.AudioChannels;
    AudioSampleRate = s.AudioSampleRate;
    AudioVolume = s.AudioVolume;
    AudioSyncMethod = s.AudioSyncMethod;
    AudioDisable = s.AudioDisable;
    // Goes through the setter, so a source with sfAuto does not reset this object: a target at
    // sfS16 stays at sfS16.
    SetAudioSampleFmt(s.AudioSampleFmt());
    AudioStreamCopy = s.AudioStreamCopy;
    AudioCodecName = s.AudioCodecName;
    AudioCodecTag = s.AudioCodecTag;
    AudioLanguage = s.AudioLanguage;
    AudioQScale = s.AudioQScale;
    AudioDriftThreshold = s.AudioDriftThreshold;
    Bitrate = s.Bitrate;
    MaxFrames = s.MaxFrames;
}

void TVideoOptions::SetTopFieldFirst(int32_t value)
{
    // Checked before storing, so a refused value leaves the old one in place.
    if (value < -1 || value > 1)
        throw EAVError("Invalid TopFieldFirst Value!");
    FTopFieldFirst = value;
}

void TVideoOptions::SetVideoSyncMethod(int32_t value)
{
    if (value != -1 && value != 0 && value != 1 && value != 2 && value != 255)
        throw EAVError("Invalid Video Sync Method");
    FVideoSyncMethod = value;
}

void TVideoOptions::SetPass(int32_t value)
{
    // Reports instead of throwing, so the caller carries on with the earlier pass number.
    if (value < 0 || value > 3) {
        ShowEngineMessage("pass number can be only 0, 1, 2 or 3");
        return;
    }
    FPass = value;
}

void TVideoOptions::Assign(const TPersistent& source)
{
    const auto& s = Same<TVideoOptions>(*this, source);
    FrameWidth = s.FrameWidth;
    FrameHeight = s.FrameHeight;
    VideoCodecName = s.VideoCodecName;
    VideoDisable = s.VideoDisable;
    VideoStreamCopy = s.VideoStreamCopy;
    VideoCodecTag = s.VideoCodecTag;
    VideoLanguage = s.VideoLanguage;
    IntraOnly = s.IntraOnly;
    VideoQscale = s.VideoQscale;
    VideoRcOverrideString = s.VideoRcOverrideString;
    // The source's values passed these same checks or are the defaults -1, -1 and 0, which the
    // checks accept, so the setters used in this copy refuse nothing.
    SetVideoSyncMethod(s.VideoSyncMethod());
    SetTopFieldFirst(s.TopFieldFirst());
    FramePixFormat = s.FramePixFormat;
    FrameAspectRatio = s.FrameAspectRatio;
    FramePad = s.FramePad;
    Deinterlace = s.Deinterlace;
    SetPass(s.Pass());
    MaxFrames = s.MaxFrames;
    Bitrate = s.Bitrate;
    FrameRate.Assign(s.FrameRate);
    InputFrameRate.Assign(s.InputFrameRate);
    ForceKeyFrames = s.ForceKeyFrames;
    // ForceFPS is deliberately not copied.
}

void TSubtitleOptions::Assign(const TPersistent& source)
{
    const auto& s = Same<TSubtitleOptions>(*this, source);
    SubtitleLanguage = s.SubtitleLanguage;
    SubtitleCodecName = s.SubtitleCodecName;
    SubtitleDisable = s.SubtitleDisable;
    SubtitleCodecTag = s.SubtitleCodecTag;
}

void TDataOptions::Assign(const TPersistent& source) { DataDisable = Same<TDataOptions>(*this, source).DataDisable; }

void TMuxerOptions::Assign(const TPersistent& source) { MuxPreload = Same<TMuxerOptions>(*this, source).MuxPreload; }

void TFilterOptions::Assign(const TPersistent& source)
{
    const auto& s = Same<TFilterOptions>(*this, source);
    VideoFilters = s.VideoFilters;
    AudioFilters = s.AudioFilters;
    ComplexFilters = s.ComplexFilters;
    VideoBitstreamFilters = s.VideoBitstreamFilters;
    AudioBitstreamFilters = s.AudioBitstreamFilters;
}

void TAVConvertOptions::Assign(const TPersistent& source)
{
    const auto& s = Same<TAVConvertOptions>(*this, source);
    // The parts have fixed classes, so their own checks cannot fail once the source has passed.
    // Their exceptions hold here as well: ForceFPS and an sfAuto sample format are not carried
    // over.
    AudioOptions.Assign(s.AudioOptions);
    DataOptions.Assign(s.DataOptions);
    SubtitleOptions.Assign(s.SubtitleOptions);
    VideoOptions.Assign(s.VideoOptions);
    MuxerOptions.Assign(s.MuxerOptions);
    FilterOptions.Assign(s.FilterOptions);
    MetaData = s.MetaData;
    OutputOptions = s.OutputOptions;
    InputOptions = s.InputOptions;
    InputFormats = s.InputFormats;
    OutputFormat = s.OutputFormat;
    StartTime = s.StartTime;
    RecordingTime = s.RecordingTime;
    ThreadCount = s.ThreadCount;
    StreamMaps = s.StreamMaps;
    // LimitFileSize, ProgramID, RateEmu, SwsFlags, MaxDataFrames,
    // CopyInitialNonkeyframes, InputTSOffset, InputTSScale, ForceSeek and
    // Synchronous belong to the converter that owns them and stay.
}

void TAVConvertOptions::SetOption(const std::string& key, const std::string& value, TStringList& options)
{
    // With b=1 in the list, key b and value 2 turn that line into b=2, while a key g not yet
    // listed is appended with value 50 as g=50.
    if (options.IndexOfName(key) < 0)
        options.Add(key + "=" + value);
    else
        options.SetValue(key, value);
}

}  // namespace vantelo
