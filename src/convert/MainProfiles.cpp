/*
 * Builds four ready-made profiles, two for video and two for audio, and hands them to a profile
 * list. Two helpers fill in the settings shared within each group, and FillMainProfiles registers
 * the categories, adds the profiles and returns what the list gave back for each one.
 */
#include "MainProfiles.h"

#include "TAVCustomProfile.h"
#include "TAVProfileList.h"

#include <memory>

namespace vantelo {

namespace {

std::unique_ptr<TAVCustomVideoProfile> IPhoneVideo(const char* description, TCustomVideoEncoder encoder)
{
    auto p = std::make_unique<TAVCustomVideoProfile>();
    p->Description = description;
    p->SetExtension(".mp4");
    p->Category = "IPhone";
    p->Format = F_MP4;
    p->VideoEncoder = encoder;
    p->FrameWidth = 480;
    p->FrameHeight = 320;
    p->FrameRate = r2997;
    p->VideoBitrate = 1000;
    // 480x320 is 3:2 in pixels, so a 4:3 picture means pixels 8/9 as wide as they are high.
    p->FrameAspectRatio = AR4_3;
    p->PadToFrame = true;  // a wide source keeps its shape in the 4:3 frame
    p->Pass = 0;
    p->AudioEncoder = AAC;
    p->SampleRate = 48000;
    p->AudioChannels = stereo2;
    p->AudioBitrate = 128;
    return p;
}

std::unique_ptr<TAVCustomAudioProfile> Audio(const char* description, const char* extension,
                                             TCustomAudioEncoder encoder, double kbit)
{
    auto p = std::make_unique<TAVCustomAudioProfile>();
    p->Description = description;
    p->SetExtension(extension);
    p->Category = "Audio";
    p->Format = F_NONE;
    p->AudioEncoder = encoder;
    p->SampleRate = 48000;
    p->AudioChannels = stereo2;
    p->AudioBitrate = kbit;
    return p;
}

}  // namespace

TMainProfiles FillMainProfiles(TAVProfileList& list)
{
    list.Categories.Add("IPhone");
    list.Categories.Add("Audio");

    TMainProfiles out;
    // Built separately because its encoder options must be added before ownership moves into the
    // list.
    auto mpeg4 = IPhoneVideo("IPhone MPEG4 Video", MPEG4);
    for (const char* line : {"maxrate=1000000", "qmin=3", "qmax=5", "bufsize=4096k", "g=300"})
        mpeg4->Options.Add(line);
    out.pfIPhone_mpeg4 = list.Add(std::move(mpeg4));
    out.pfIPhone_264 = list.Add(IPhoneVideo("IPhone H264 Video", H264));
    out.pfAAC = list.Add(Audio("AAC Audio", ".mp4", AAC, 128));
    out.pfMp3 = list.Add(Audio("MP3 Audio", ".mp3", MP3, 192));
    return out;
}

}  // namespace vantelo
