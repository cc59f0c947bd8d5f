// The libx264 speed preset as a profile; the custom video profile applies one
// with "faster" for its H.264 encoder.
#pragma once

#include "TAVProfile.h"

namespace vantelo {

enum TPreset { ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, placebo };

// "ultrafast" ... "placebo".
const char* PresetName(TPreset preset);

class TAVX264Profile : public TAVProfile {
public:
    TAVX264Profile();
    TPreset preset = medium;
    // Sets the output option "preset".
    bool ApplyProfile(TAVConverter& converter) override;
    void Assign(const TAVProfile& source) override;
};

}  // namespace vantelo
