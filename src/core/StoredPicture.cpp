/*
 * Shrinks pictures, packs them as JPEG bytes and unpacks them at tile size. StoredJpeg keeps the
 * size it is given, so a caller that wants small records runs ScaledToFit first.
 */
#include "StoredPicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace vantelo {

QImage ScaledToFit(const QImage& picture, int side)
{
    // With side 320, a 640 x 480 picture becomes 320 x 240, and a 200 x 100 one is returned
    // unchanged.
    if (picture.isNull() || (picture.width() <= side && picture.height() <= side))
        return picture;
    return picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QByteArray StoredJpeg(const QImage& picture, int quality)
{
    if (picture.isNull())
        return {};
    QImage opaque = picture;
    if (picture.hasAlphaChannel()) {
        opaque = QImage(picture.size(), QImage::Format_RGB32);
        opaque.fill(Qt::black);
        QPainter(&opaque).drawImage(0, 0, picture);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    return writer.write(opaque) ? bytes : QByteArray();
}

QImage TilePicture(const QByteArray& stored, QSize tile)
{
    if (stored.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(stored);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // The scaled size must be set before read() decodes. An unknown size leaves the picture
    // unscaled.
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > tile.width() || full.height() > tile.height()))
        reader.setScaledSize(full.scaled(tile, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace vantelo
