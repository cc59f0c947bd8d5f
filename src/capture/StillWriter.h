// Writes a still picture in the format its file name asks for: BMP, ICO, JPEG
// and PNG through Qt, GIF and TIFF through FFmpeg's encoders. Other names
// (WMF, ...) are refused: nothing is written and nothing is reported as saved.
#pragma once

#include <QImage>
#include <QString>

namespace vantelo {

// Empty on success, else why the picture was not written.
QString WriteStill(const QImage& picture, const QString& path);

}  // namespace vantelo
