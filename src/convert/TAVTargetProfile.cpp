/*
 * Turns a disc or tape standard plus a Target into concrete encoder and muxer settings. Each
 * ApplyProfile writes straight into the converter's ConvertOptions, taking the frame rate from
 * ApplyFrameRate and choosing PAL or non-PAL values through IsPal. Options that a profile does not
 * set keep the value they had, so the result also depends on what was applied before: the
 * MuxPreload from VCD, for example, is not reset by the DVD profile.
 */
#include "TAVTargetProfile.h"

#include "TAVConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vantelo {

void TAVTargetProfile::Assign(const TAVProfile& source)
{
    // The base part is copied from any kind of profile; Target is copied only when the source has
    // one, and otherwise stays as it is.
    TAVProfile::Assign(source);
    if (auto* s = dynamic_cast<const TAVTargetProfile*>(&source))
        Target = s->Target;
}

void TAVTargetProfile::ApplyFrameRate(TAVConvertOptions& o) const
{
    // The NTSC and film rates are kept as exact fractions, about 29.97 and 23.976 frames per
    // second, because a rounded decimal would let the timing drift in long files.
    switch (Target) {
    case pal:
        o.VideoOptions.FrameRate = TRational(25, 1);
        break;
    case ntsc:
        o.VideoOptions.FrameRate = TRational(30000, 1001);
        break;
    case film:
        o.VideoOptions.FrameRate = TRational(24000, 1001);
        break;
    }
}

void TAVTargetProfile::AppendGop(TAVConvertOptions& o) const
{
    // A new line each time, never a replacement: the last line wins when the
    // options are read, and earlier ones stay in the list.
    o.OutputOptions.Add(IsPal() ? "g=15" : "g=18");
}

// --- VCD ---

TAVVcdProfile::TAVVcdProfile()
{
    Description = "VCD";
    SetExtension(".mpg");
}

bool TAVVcdProfile::ApplyProfile(TAVConverter& converter)
{
    TAVConvertOptions& o = converter.ConvertOptions;
    o.VideoOptions.VideoCodecName = "mpeg1video";
    o.AudioOptions.AudioCodecName = "mp2";
    o.OutputFormat = "vcd";
    o.VideoOptions.FrameWidth = 352;
    // Film counts as non-PAL here, so it gets 240 lines and "g=18" like NTSC, but at 24000/1001
    // frames per second.
    o.VideoOptions.FrameHeight = IsPal() ? 288 : 240;
    ApplyFrameRate(o);
    AppendGop(o);
    o.VideoOptions.Bitrate = 1150000;
    // Equal maxrate, minrate and Bitrate ask for a constant video rate, so the three must be
    // changed together.
    o.SetAdvancedOption("maxrate", "1150000");
    o.SetAdvancedOption("minrate", "1150000");
    o.SetAdvancedOption("bufsize", "327680");
    o.AudioOptions.Bitrate = 224000;
    o.AudioOptions.AudioSampleRate = 44100;
    o.AudioOptions.AudioChannels = 2;
    o.SetAdvancedOption("packetsize", "2324");
    o.SetAdvancedOption("muxrate", "1411200");
    o.MuxerOptions.MuxPreload = 0.44f;
    return true;
}

// --- SVCD ---

TAVSVcdProfile::TAVSVcdProfile()
{
    Description = "SVCD";
    SetExtension(".mpg");
}

bool TAVSVcdProfile::ApplyProfile(TAVConverter& converter)
{
    TAVConvertOptions& o = converter.ConvertOptions;
    o.VideoOptions.VideoCodecName = "mpeg2video";
    o.AudioOptions.AudioCodecName = "mp2";
    o.OutputFormat = "svcd";
    o.VideoOptions.FrameWidth = 480;
    o.VideoOptions.FrameHeight = IsPal() ? 576 : 480;
    ApplyFrameRate(o);
    AppendGop(o);
    o.VideoOptions.Bitrate = 2040000;
    o.SetAdvancedOption("maxrate", "2516000");
    // A minrate of 0 lets the rate fall freely in easy scenes; the peak is held by maxrate, which
    // lies above the 2040000 average.
    o.SetAdvancedOption("minrate", "0");
    o.SetAdvancedOption("bufsize", "1835008");
    o.SetAdvancedOption("scan_offset", "1");
    o.AudioOptions.Bitrate = 224000;
    o.AudioOptions.AudioSampleRate = 44100;
    o.SetAdvancedOption("packetsize", "2324");
    return true;
}

// --- DVD ---

TAVDvdProfile::TAVDvdProfile()
{
    Description = "DVD";
    SetExtension(".vob");
}

bool TAVDvdProfile::ApplyProfile(TAVConverter& converter)
{
    TAVConvertOptions& o = converter.ConvertOptions;
    o.VideoOptions.VideoCodecName = "mpeg2video";
    o.AudioOptions.AudioCodecName = "ac3";
    o.OutputFormat = "dvd";
    o.VideoOptions.FrameWidth = 720;
    o.VideoOptions.FrameHeight = IsPal() ? 576 : 480;
    ApplyFrameRate(o);
    AppendGop(o);
    o.VideoOptions.Bitrate = 6000000;
    o.SetAdvancedOption("maxrate", "9000000");
    o.SetAdvancedOption("minrate", "0");
    o.SetAdvancedOption("bufsize", "1835008");
    o.SetAdvancedOption("packetsize", "2048");
    o.SetAdvancedOption("muxrate", "10080000");
    // The channel count is not set here, so the one already in the options stays in force.
    o.AudioOptions.Bitrate = 448000;
    o.AudioOptions.AudioSampleRate = 48000;
    return true;
}

// --- DV ---

TAVDvProfile::TAVDvProfile()
{
    Description = "DV";
    SetExtension(".dv");
}

bool TAVDvProfile::ApplyProfile(TAVConverter& converter)
{
    TAVConvertOptions& o = converter.ConvertOptions;
    o.OutputFormat = "dv";
    o.VideoOptions.FrameWidth = 720;
    o.VideoOptions.FrameHeight = IsPal() ? 576 : 480;
    // The chroma layout follows the standard: 4:2:0 for PAL and 4:1:1 for the 480-line targets. No
    // GOP line is appended for DV.
    o.VideoOptions.FramePixFormat = IsPal() ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
    ApplyFrameRate(o);
    o.AudioOptions.AudioSampleRate = 48000;
    o.AudioOptions.AudioChannels = 2;
    return true;
}

// --- DV50 ---

TAVDv50Profile::TAVDv50Profile()
{
    Description = "DV50";
    SetExtension(".dv");
}

bool TAVDv50Profile::ApplyProfile(TAVConverter& converter)
{
    TAVConvertOptions& o = converter.ConvertOptions;
    // The pixel format is 4:2:2 for every target, so Target only affects the frame rate here.
    o.VideoOptions.FramePixFormat = AV_PIX_FMT_YUV422P;
    ApplyFrameRate(o);
    return true;
}

}  // namespace vantelo
