/*
 * Limits a converter to one thread for picture-sequence output; Assign takes over the image type
 * only when the source is an image profile too.
 */
#include "TAVImageProfile.h"

#include "TAVConverter.h"

namespace vantelo {

TAVImageProfile::TAVImageProfile()
{
    Description = "Image Sequence Profile";
}

bool TAVImageProfile::ApplyProfile(TAVConverter& converter)
{
    converter.ConvertOptions.ThreadCount = 1;
    return true;
}

void TAVImageProfile::Assign(const TAVProfile& source)
{
    TAVProfile::Assign(source);
    if (auto* s = dynamic_cast<const TAVImageProfile*>(&source))
        ImageType = s->ImageType;
}

}  // namespace vantelo
