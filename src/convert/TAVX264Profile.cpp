/*
 * Maps a TPreset to its x264 name and stores that name as the "preset" option when the profile is
 * applied.
 */
#include "TAVX264Profile.h"

#include "TAVConverter.h"

namespace vantelo {

namespace {
// Indexed by the TPreset value, so the order must match the enum: faster is 3 and kPresets[3] is
// "faster".
constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};
}

const char* PresetName(TPreset preset)
{
    // A value outside the enum, such as one cast from an integer, gives "medium" instead of
    // reading past the table.
    return preset >= ultrafast && preset <= placebo ? kPresets[preset] : "medium";
}

TAVX264Profile::TAVX264Profile()
{
    Description = "H264 Profile";
    SetExtension(".mp4");
}

bool TAVX264Profile::ApplyProfile(TAVConverter& converter)
{
    converter.ConvertOptions.SetAdvancedOption("preset", PresetName(preset));
    return true;
}

void TAVX264Profile::Assign(const TAVProfile& source)
{
    TAVProfile::Assign(source);
    if (auto* s = dynamic_cast<const TAVX264Profile*>(&source))
        preset = s->preset;
}

}  // namespace vantelo
