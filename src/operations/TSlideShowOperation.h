// A slide show: photos turned into a video in which each photo shows for
// exactly its seconds, fitted into the frame without distortion (letterboxed,
// transparency flattened onto the letterbox colour, EXIF orientation applied).
//
//   photos ─▶ concat list (run temporary file: one "file"/"duration" pair per
//   photo, the last photo repeated so its duration counts) ─▶ converter:
//   scale to fit ─▶ flatten alpha ─▶ pad ─▶ constant frame rate, output cut at
//   the sum of the durations
//
// Each photo is decoded once; the frame rate repeats its picture, so memory
// does not grow with the number or length of the photos.
#pragma once

#include "TOperationRun.h"

namespace vantelo {

struct TSlideShowOperation {
    QStringList Photos;      // in showing order
    double Seconds = 5;      // per photo, > 0
    int Width = 400;         // frame size, even numbers
    int Height = 400;
    int RateNum = 5;         // frame rate RateNum/RateDen
    int RateDen = 1;
    QString Output;

    // The photos that are not readable files (reported by name; the others
    // are still built).
    QStringList Unreadable() const;
    // Throws with a message for the user when no photo is readable or a
    // setting is out of range. The inputs are the readable photos. The record
    // ("P", first photo, output) is not written to History by the window: a
    // show is logged in SldShwHist when its video starts playing.
    TRunRequest Request() const;

    // The concat demuxer's list for `photos` (absolute paths) at `seconds` each.
    static QByteArray ConcatList(const QStringList& photos, double seconds);
    // `path` quoted for a concat list line.
    static QByteArray QuoteConcatPath(const QString& path);
    // `seconds` as the list writes it: C locale, leading digit ("0.1").
    static QByteArray DurationText(double seconds);
    // The video filter that fits a picture into the frame.
    static QString FitFilter(int width, int height);
};

// "WxH" -> width and height (positive, even); false when it is not that.
bool ParseFrameSize(const QString& text, int& width, int& height);
// "R" or "N/D" -> a positive rate; false when it is not that.
bool ParseFrameRate(const QString& text, int& num, int& den);

}  // namespace vantelo
