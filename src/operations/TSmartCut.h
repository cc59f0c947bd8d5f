// Frame-exact cut that re-encodes only what it must: every whole group of
// pictures inside the section is copied packet for packet, the partial groups
// at the two ends are decoded and encoded again with the source's codec and
// parameters. Built for closed-GOP H.264 in MP4/MOV and Matroska:
//
//   source  |K0 ....B....|K1 ...........|....... |K2 ....E....|
//   output       [head: x264]  [copied packets]   [tail: x264]
//
// The re-encoded ends carry their own parameter-set ids in-band, so they sit
// beside the source's sets from the codec private data; their reorder delay
// and timestamps follow the source's so decoding order stays valid at both
// joins. Audio of the section is re-encoded exactly (its codec's frames do
// not line up with BEGIN and END). Anything the plan cannot match is left to
// the caller's plain re-encoded cut (`Possible` false, `Reason` says why).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace vantelo {

struct TSmartCutPlan {
    bool Possible = false;
    QString Reason;  // why not, for the user
    QString Source;
    double Begin = 0, End = 0;  // seconds from the file's start
    int VideoStream = -1;
    int AudioStream = -1;       // -1: no audio kept
    // In the video stream's time base, on the file's own clock.
    int64_t BeginTs = 0, EndTs = 0;
    int64_t SeekTs = 0;        // key frame at or before BEGIN
    int64_t SeekTarget = 0;    // what to seek to for it (INT64_MIN: the file's start)
    int64_t CopyFrom = -1;     // key frame starting the first copied group; -1: nothing copied
    int64_t CopyTo = -1;       // key frame after the last copied group; -1: copy to the end
    int64_t DtsDelay = 0;      // the source's pts - dts at its key frames
    int ReorderFrames = 0;     // the source's B-frame delay in frames
    int64_t FrameTicks = 1;    // one picture's time
    int ParameterSetId = 1;    // for the re-encoded ends, unused by the source
    int CopiedGroups = 0;
    QString NoCopyReason;      // why nothing is copied when the file is the cause, for the user
    double CopiedSeconds = 0;
    // What a plain re-encoded cut needs to keep the source's codecs.
    QString VideoProfile;        // x264's name of the H.264 profile; empty: other
    int64_t VideoBitRate = 0, AudioBitRate = 0;
};

// Why a cut that would write a file without pictures or sound fails.
inline constexpr const char* kEmptySection = "The section holds no pictures and no sound to cut.";

// Reads the section's packet headers (nothing is decoded) and decides what can
// be copied. Throws std::runtime_error naming the file when it cannot be read.
TSmartCutPlan PlanSmartCut(const QString& source, double begin, double end);

// Writes the planned cut to `output` (its name chooses the container).
// `stopRequested` is polled between packets; `progress` gets 0..1. Throws
// std::runtime_error on failure; returns false when stopped.
bool RunSmartCut(const TSmartCutPlan& plan, const QString& output, const std::function<bool()>& stopRequested,
                 const std::function<void(double)>& progress);

}  // namespace vantelo
