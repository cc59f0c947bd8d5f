// Picture-sequence output: the image encoders are run single-threaded.
#pragma once

#include "TAVProfile.h"

namespace vantelo {

enum TAVImageType { bitmap, jpeg, png, gif, tiff };

class TAVImageProfile : public TAVProfile {
public:
    TAVImageProfile();
    TAVImageType ImageType = bitmap;  // kept for the caller; apply does not read it
    // Sets ThreadCount to 1.
    bool ApplyProfile(TAVConverter& converter) override;
    void Assign(const TAVProfile& source) override;
};

}  // namespace vantelo
