// The Qt side of TAVBitmap: BGRA bytes in memory are QImage::Format_ARGB32 on
// little-endian machines (and Format_RGB32 when alpha is ignored).
#include "runtime/AVError.h"
#include "runtime/TAVBitmap.h"

#include <QImage>
#include <cstring>

namespace vantelo {

// Keeps the caller's image when its size and format fit, so repeated calls at one size need no new
// image. A new image is null for a zero size or a failed allocation, and then nothing is copied.
void TAVBitmap::CopyDataToBitmap(QImage& picture) const
{
    if (picture.width() != FVideoWidth || picture.height() != FVideoHeight ||
        (picture.format() != QImage::Format_ARGB32 && picture.format() != QImage::Format_RGB32))
        picture = QImage(FVideoWidth, FVideoHeight, QImage::Format_ARGB32);
    if (picture.isNull() || !FBuffer)
        return;
    const qsizetype row = static_cast<qsizetype>(FVideoWidth) * 4;
    if (picture.bytesPerLine() == row) {
        std::memcpy(picture.bits(), FBuffer, static_cast<std::size_t>(row) * FVideoHeight);
        return;
    }
    // Scan lines can be longer than their pixels, for example when an image wraps outside memory,
    // while FBuffer is packed: 1920 pixels take 7680 bytes.
    for (int y = 0; y < FVideoHeight; ++y)
        std::memcpy(picture.scanLine(y), FBuffer + y * row, static_cast<std::size_t>(row));
}

// Nothing is scaled, so the size must match exactly, and a wrong one throws even when there is no
// buffer.
void TAVBitmap::CopyDataFromBitmap(const QImage& picture)
{
    if (picture.width() != FVideoWidth)
        throw EAVError("Bitmap Width incorrect");
    if (picture.height() != FVideoHeight)
        throw EAVError("Bitmap Height incorrect");
    if (!FBuffer)
        return;
    // This shares the pixels of a fitting picture without copying them, and the const accessors
    // below avoid a detach.
    const QImage source = (picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32)
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32);
    const qsizetype row = static_cast<qsizetype>(FVideoWidth) * 4;
    if (source.bytesPerLine() == row) {
        std::memcpy(FBuffer, source.constBits(), static_cast<std::size_t>(row) * FVideoHeight);
        return;
    }
    for (int y = 0; y < FVideoHeight; ++y)
        std::memcpy(FBuffer + y * row, source.constScanLine(y), static_cast<std::size_t>(row));
}

}  // namespace vantelo
