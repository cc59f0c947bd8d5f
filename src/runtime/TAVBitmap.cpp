/*
 * Makes a frame opaque in place, writing only the fourth byte of each pixel.
 */
#include "TAVBitmap.h"

namespace vantelo {

void FillAlpha(uint8_t* buffer, int width, int height, int stride)
{
    if (!buffer || width <= 0 || height <= 0)
        return;
    for (int y = 0; y < height; ++y) {
        // Pointer-wide arithmetic avoids int overflow and lets a negative stride step backwards.
        uint8_t* row = buffer + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 255;
    }
}

}  // namespace vantelo
