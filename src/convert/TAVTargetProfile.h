// Profiles for the disc and tape standards. Each appends its GOP line ("g=15"
// for PAL, "g=18" otherwise) to the output options as a new line on every
// apply; the other codec options replace their earlier values.
#pragma once

#include "TAVProfile.h"

namespace vantelo {

class TAVConvertOptions;

enum TAVTarget { pal, ntsc, film };

class TAVTargetProfile : public TAVProfile {
public:
    TAVTarget Target = pal;
    void Assign(const TAVProfile& source) override;

protected:
    // pal 25/1, ntsc 30000/1001, film 24000/1001.
    void ApplyFrameRate(TAVConvertOptions& options) const;
    bool IsPal() const { return Target == pal; }
    void AppendGop(TAVConvertOptions& options) const;
};

class TAVVcdProfile : public TAVTargetProfile {
public:
    TAVVcdProfile();
    bool ApplyProfile(TAVConverter& converter) override;
};

class TAVSVcdProfile : public TAVTargetProfile {
public:
    TAVSVcdProfile();
    bool ApplyProfile(TAVConverter& converter) override;
};

class TAVDvdProfile : public TAVTargetProfile {
public:
    TAVDvdProfile();
    bool ApplyProfile(TAVConverter& converter) override;
};

class TAVDvProfile : public TAVTargetProfile {
public:
    TAVDvProfile();
    bool ApplyProfile(TAVConverter& converter) override;
};

class TAVDv50Profile : public TAVTargetProfile {
public:
    TAVDv50Profile();
    bool ApplyProfile(TAVConverter& converter) override;
};

}  // namespace vantelo
