// A view of a 32-bit B,G,R,A frame buffer (rows of width*4 bytes, top row
// first) exchanged between the engine and the windows. Holds no lock: one
// thread at a time copies in or out (the converter's worker, or the UI thread
// inside a synchronous event).
#pragma once

#include <cstdint>

class QImage;

namespace vantelo {

class TAVBitmap {
public:
    TAVBitmap(uint8_t* buffer, int width, int height)
        : FBuffer(buffer), FVideoWidth(width), FVideoHeight(height) {}

    // Defined in the Qt bridge (vantelo_runtime_qt).
    // Resizes `picture` to the buffer's size when it differs, then copies the buffer into it.
    void CopyDataToBitmap(QImage& picture) const;
    // Copies `picture` into the buffer; throws EAVError "Bitmap Width incorrect" /
    // "Bitmap Height incorrect" when its size differs.
    void CopyDataFromBitmap(const QImage& picture);

    uint8_t* FBuffer;  // not owned
    int FVideoWidth;
    int FVideoHeight;
};

// Sets the alpha byte of every pixel to 255. A negative stride means the rows
// run bottom-up from `buffer`.
void FillAlpha(uint8_t* buffer, int width, int height, int stride);

}  // namespace vantelo
