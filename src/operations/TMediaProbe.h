// What the cut, join and merge check before they start: the streams of a file
// and where its key frames lie. Opens the file with the media libraries and
// closes it again; nothing is decoded.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace vantelo {

struct TProbedStream {
    QString Type;        // "video", "audio", "subtitle", "data", "other"
    QString Codec;       // codec name ("h264")
    int Width = 0, Height = 0;
    QString PixelFormat;
    int SampleRate = 0, Channels = 0;
    QString ChannelLayout;  // "stereo", "5.1(side)", "2 channels"
    QString Profile;        // the codec's profile name ("High"); empty when none
    QString FrameRate;      // "25/1"; empty for other streams or when unknown
    QString TimeBase;       // the stream's time base, "1/12800"
    QByteArray ExtraData;   // the codec's private data (parameter sets)
};

struct TProbedMedia {
    QString Container;    // the demuxer's name ("mov,mp4,m4a,3gp,3g2,mj2")
    double Duration = 0;  // seconds; 0 when unknown
    double KeyFrame = -1; // the key frame asked for (see ProbeMedia); -1 when not asked
    std::vector<TProbedStream> Streams;
    bool Has(const QString& type) const;
};

// Keeps large blocks in mappings of their own for the rest of the process
// (ProbeMedia does this first): a probe's freed pictures would otherwise let
// the next run's packets grow the heap for good.
void KeepLargeBlocksMapped();

// Throws std::runtime_error naming the file when it cannot be read. With
// `keyFrameBefore` >= 0, KeyFrame is also found as KeyFrameAtOrBefore does,
// in the same opening of the file.
TProbedMedia ProbeMedia(const QString& path, double keyFrameBefore = -1);

// The time in seconds of the video key frame at or before `seconds` (the
// start when the file has no video or cannot seek). Throws like ProbeMedia.
double KeyFrameAtOrBefore(const QString& path, double seconds);

// The first way `b` differs from `a` in stream layout or parameters, as a
// short text ("video size 640x480 against 320x240"); empty when they match.
QString StreamDifference(const TProbedMedia& a, const TProbedMedia& b);

}  // namespace vantelo
