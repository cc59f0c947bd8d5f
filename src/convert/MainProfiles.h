// The four profiles the program offers for "Save" (and the command line's
// --profile), in the order the profile combo shows them.
#pragma once

namespace vantelo {

class TAVProfileList;
class TAVCustomAudioProfile;
class TAVCustomVideoProfile;

struct TMainProfiles {
    TAVCustomVideoProfile* pfIPhone_mpeg4 = nullptr;  // "IPhone MPEG4 Video"
    TAVCustomVideoProfile* pfIPhone_264 = nullptr;    // "IPhone H264 Video"
    TAVCustomAudioProfile* pfAAC = nullptr;           // "AAC Audio"
    TAVCustomAudioProfile* pfMp3 = nullptr;           // "MP3 Audio"
};

// Adds the categories "IPhone" and "Audio" and the four profiles to `list`
// (which owns them); returns them.
TMainProfiles FillMainProfiles(TAVProfileList& list);

}  // namespace vantelo
