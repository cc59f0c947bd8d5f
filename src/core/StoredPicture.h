// The one codec for the pictures the tables keep (favorites' and history
// shots, slide-show photos): scaled to fit, flattened and stored as JPEG.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vantelo {

// The long side of the shots the tables keep of the player's picture.
constexpr int kShotSide = 320;

// `picture` scaled down (never up) to fit `side` x `side`, keeping its shape.
QImage ScaledToFit(const QImage& picture, int side);
// `picture` as JPEG of `quality`; transparency is flattened onto black, as
// the player shows it. Empty for a null picture or when encoding fails.
QByteArray StoredJpeg(const QImage& picture, int quality);
// A tile's picture from stored bytes: decoded scaled down to fit `tile`
// (pictures stored whole by older versions come out small too). Null when
// the bytes are empty or do not decode.
QImage TilePicture(const QByteArray& stored, QSize tile);

}  // namespace vantelo
