// The user-definable profiles: an audio recipe, and a video recipe that adds
// picture settings to it. Bit rates are in kbit/s here and in bit/s in the
// converter's options.
#pragma once

#include "TAVProfile.h"
#include "TStringList.h"

#include <cstdint>
#include <string>

namespace vantelo {

class TAVConvertOptions;

enum TCustomAudioEncoder { AAC, WMAV2, AC3, MP2, MP3, PCM_S16LE, RA1, AMR_NB, VORBIS };
enum TCustomVideoEncoder { H263, H264, MPEG4, WMV2, MPEG2VIDEO, MSMPEGV3, RV20, XVID, FLV, VP8, HEVC };
enum TCustomAVFormat {
    F_NONE, F_RM, F_MP4, F_ASF, F_AVI, F_3GP, F_3GP2, F_FLV, F_MOV,
    F_PSP, F_IPOD, F_SVCD, F_VCD, F_VOB, F_DVD, F_WEBM, F_AC3, F_MKV
};
enum TCustomFrameRate { rOriginal, r1499, r20, r2397, r24, r25, r2997, r30 };
enum TCustomAudioChannels { mono1, stereo2 };
enum TAVAspectRatio { AR_NONE, AR4_3 };

enum TAVFrameSize {
    fsOriginal, fsNtsc, fsPal, fsQntsc, fsIPaq, fsPsp, fsSpal, fsIPhone, fsSqcif, fsQcif,
    fsCif, fs4cif, fs16cif, fsQqvga, fsQvga, fsVga, fsSvga, fsXga, fsUxga, fsQxga,
    fsSxga, fsQsxga, fsHsxga, fsWvga, fsWxga, fsWsxga, fsWuxga, fsWoxga, fsWqsxga, fsWquxga,
    fsWhsxga, fsWhuxga, fsCga, fsEga, fsHd480, fsHd720, fsHd1080, fsMceHd
};
inline constexpr int kFrameSizeCount = fsMceHd + 1;
struct TFrameDimensions {
    int width, height;
};
// Width and height of each named size (fsOriginal is 0 x 0).
extern const TFrameDimensions kFrameSizes[kFrameSizeCount];

// FFmpeg encoder and muxer names behind the enumerations.
const char* AudioEncoderCodecName(TCustomAudioEncoder encoder);
const char* VideoEncoderCodecName(TCustomVideoEncoder encoder);
const char* FormatName(TCustomAVFormat format);  // "" for F_NONE

class TAVCustomAudioProfile : public TAVProfile {
public:
    int32_t SampleRate = 0;  // Hz
    TCustomAudioEncoder AudioEncoder = AAC;
    TCustomAudioChannels AudioChannels = mono1;
    double AudioBitrate = 0;  // kbit/s
    TCustomAVFormat Format = F_NONE;  // F_NONE leaves the converter's format alone
    TStringList Options;  // key=value lines for the output options

    // "AAC", "WMAV2", ... by ordinal.
    std::string AudioEncoderName() const;

    // Disables video and subtitles; unless the converter copies audio, sets
    // the audio codec, format, bit rate, rate, channels and the Options lines.
    bool ApplyProfile(TAVConverter& converter) override;
    void Assign(const TAVProfile& source) override;

protected:
    void ApplyAudio(TAVConvertOptions& options) const;
    void DoSaveToFile(TIniFile& ini, int index) const override;
    void DoLoadFromFile(TIniFile& ini, int index) override;
};

class TAVCustomVideoProfile : public TAVCustomAudioProfile {
public:
    int32_t FrameWidth = 0;   // <= 0 leaves the converter's width alone
    int32_t FrameHeight = 0;  // <= 0 leaves the converter's height alone
    TCustomVideoEncoder VideoEncoder = H263;
    TCustomFrameRate FrameRate = rOriginal;
    int32_t VideoBitrate = 0;  // kbit/s
    int32_t Pass = 0;          // passed on to the converter as it is
    TAVAspectRatio FrameAspectRatio = AR_NONE;
    // The picture keeps its shape inside the frame (fitted, the rest black)
    // instead of being stretched to it.
    bool PadToFrame = false;

    // The first named size equal to FrameWidth x FrameHeight, else fsOriginal.
    TAVFrameSize FrameSize() const;
    // "H263", "H264", ... by ordinal.
    std::string VideoEncoderName() const;
    // 0 for rOriginal, else 14.99, 20, 23.97, 24, 25, 29.97 or 30.
    double VideoFrameRate() const;

    // The audio settings, then video enabled with the codec (H.264 also gets
    // preset "faster", "mbd=rd" and "level=41"), size, bit rate, aspect,
    // Pass and frame rate.
    bool ApplyProfile(TAVConverter& converter) override;
    void Assign(const TAVProfile& source) override;

protected:
    void DoSaveToFile(TIniFile& ini, int index) const override;
    void DoLoadFromFile(TIniFile& ini, int index) override;
};

}  // namespace vantelo
