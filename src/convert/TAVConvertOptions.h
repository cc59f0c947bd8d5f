// The description of one conversion: a tree of small option classes plus
// free-form option lists. Plain values: copying a TAVConvertOptions copies
// everything (the converter takes such a copy at the start of a run); Assign
// copies only what a caller copying one converter's setup to another expects.
//
//   TAVConvertOptions ── AudioOptions, VideoOptions, SubtitleOptions,
//                        DataOptions, MuxerOptions, FilterOptions
//                     └─ option lists (Input/OutputOptions, StreamMaps, ...)
//
// Times are in microseconds, bit rates in bits per second.
#pragma once

#include "TStringList.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantelo {

// Base of every option class: a deep copy that refuses foreign classes.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;
    // Throws EAVError("Cannot assign a <source> to a <this>") for a foreign class.
    virtual void Assign(const TPersistent& source);

protected:
    [[noreturn]] void AssignError(const TPersistent& source) const;
};

class TRational : public TPersistent {
public:
    TRational() = default;
    TRational(int n, int d) : num(n), den(d) {}
    const char* ClassName() const override { return "TRational"; }
    void Assign(const TPersistent& source) override;

    int32_t num = 0;  // 0 = not set
    int32_t den = 0;
};

// sfAuto keeps what the filter graph delivers; the others are the packed sample
// formats u8, s16, s32, flt, dbl (FFmpeg numbers = ordinal - 1).
enum TAVAudioSampleFormat { sfAuto, sfU8, sfS16, sfS32, sfFLT, sfDBL };

class TAudioOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TAudioOptions"; }
    void Assign(const TPersistent& source) override;

    int32_t AudioChannels = 0;
    int32_t AudioSampleRate = 0;
    int32_t AudioVolume = 256;
    int32_t AudioSyncMethod = 0;
    bool AudioDisable = false;
    bool AudioStreamCopy = false;
    std::string AudioCodecName;
    int32_t AudioCodecTag = 0;
    std::string AudioLanguage;
    float AudioQScale = -99999;
    float AudioDriftThreshold = 0.1f;
    int32_t Bitrate = 0;
    int64_t MaxFrames = std::numeric_limits<int64_t>::max();

    TAVAudioSampleFormat AudioSampleFmt() const { return FAudioSampleFmt; }
    // sfAuto leaves the current value unchanged.
    void SetAudioSampleFmt(TAVAudioSampleFormat value);

private:
    TAVAudioSampleFormat FAudioSampleFmt = sfAuto;
};

class TVideoOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TVideoOptions"; }
    void Assign(const TPersistent& source) override;

    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    std::string VideoCodecName;
    bool VideoDisable = false;
    bool VideoStreamCopy = false;
    int32_t VideoCodecTag = 0;
    std::string VideoLanguage;
    bool IntraOnly = false;
    float VideoQscale = 0;
    std::string VideoRcOverrideString;
    bool ForceFPS = false;
    TRational FrameRate;
    TRational InputFrameRate;
    float FrameAspectRatio = 0;
    int32_t FramePixFormat = -1;  // AVPixelFormat, -1 = none
    // With FrameWidth and FrameHeight: the picture keeps its shape inside
    // that frame (scaled to fit, the rest black, square pixels).
    bool FramePad = false;
    bool Deinterlace = false;
    int32_t MaxFrames = std::numeric_limits<int32_t>::max();
    int32_t Bitrate = 0;
    TStringList ForceKeyFrames;

    int32_t TopFieldFirst() const { return FTopFieldFirst; }
    // -1, 0 or 1; otherwise throws EAVError("Invalid TopFieldFirst Value!").
    void SetTopFieldFirst(int32_t value);
    int32_t VideoSyncMethod() const { return FVideoSyncMethod; }
    // -1, 0, 1, 2 or 255; otherwise throws EAVError("Invalid Video Sync Method").
    void SetVideoSyncMethod(int32_t value);
    int32_t Pass() const { return FPass; }
    // 0..3; otherwise shows "pass number can be only 0, 1, 2 or 3" and keeps the value.
    void SetPass(int32_t value);

private:
    int32_t FTopFieldFirst = -1;
    int32_t FVideoSyncMethod = -1;
    int32_t FPass = 0;
};

class TSubtitleOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TSubtitleOptions"; }
    void Assign(const TPersistent& source) override;

    std::string SubtitleLanguage;
    std::string SubtitleCodecName;
    bool SubtitleDisable = false;
    int32_t SubtitleCodecTag = 0;
};

class TDataOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TDataOptions"; }
    void Assign(const TPersistent& source) override;

    bool DataDisable = false;
};

class TMuxerOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TMuxerOptions"; }
    void Assign(const TPersistent& source) override;

    float MuxPreload = 0.5f;  // seconds
};

class TFilterOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TFilterOptions"; }
    void Assign(const TPersistent& source) override;

    std::string VideoFilters;           // empty = "null"
    std::string AudioFilters;           // empty = "anull"
    TStringList ComplexFilters;         // one graph per line
    std::string AudioBitstreamFilters;  // comma-separated
    std::string VideoBitstreamFilters;
};

// One timestamp scale: global input-stream index and factor.
struct TInputTSScale {
    int StreamIndex = 0;
    double Scale = 1.0;
    bool operator==(const TInputTSScale&) const = default;
};

class TAVConvertOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TAVConvertOptions"; }
    void Assign(const TPersistent& source) override;

    int64_t LimitFileSize = std::numeric_limits<int64_t>::max();
    TAudioOptions AudioOptions;
    TDataOptions DataOptions;
    TSubtitleOptions SubtitleOptions;
    TVideoOptions VideoOptions;
    TMuxerOptions MuxerOptions;
    TFilterOptions FilterOptions;
    TStringList MetaData;
    TStringList OutputOptions;
    TStringList InputOptions;
    std::string OutputFormat;
    TStringList InputFormats;
    int64_t StartTime = 0;
    int64_t RecordingTime = std::numeric_limits<int64_t>::max();  // 0 = no limit
    int32_t ThreadCount = 1;
    TStringList StreamMaps;
    int32_t ProgramID = 0;
    bool RateEmu = false;
    int32_t SwsFlags = 4;  // SWS_BICUBIC
    int32_t MaxDataFrames = std::numeric_limits<int32_t>::max();
    bool CopyInitialNonkeyframes = false;
    int64_t InputTSOffset = 0;
    std::vector<TInputTSScale> InputTSScale;
    bool ForceSeek = false;
    bool Synchronous = false;

    // Appends "Key=Value" when `options` has no line named Key (ignoring
    // case), else replaces the first such line's value (empty removes it).
    static void SetOption(const std::string& key, const std::string& value, TStringList& options);
    void SetAdvancedOption(const std::string& key, const std::string& value) { SetOption(key, value, OutputOptions); }
    void SetInputOption(const std::string& key, const std::string& value) { SetOption(key, value, InputOptions); }
};

}  // namespace vantelo
