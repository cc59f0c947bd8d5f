// Writes small media files for the player's tests: generated pictures and a
// sine tone, encoded with libavcodec (mpeg4 + aac) and muxed with libavformat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantelo::test {

struct ClipSpec {
    double seconds = 10;
    int fps = 25;
    int width = 320;
    int height = 240;
    bool video = true;
    bool audio = true;
    int gop = 25;              // pictures between key frames
    int sample_rate = 44100;
    double start_offset = 0;   // seconds added to every timestamp
    double rotation = 0;       // clockwise degrees stored in the display matrix
    bool subtitles = false;    // one subrip cue per second
    // One DVD (bitmap) subtitle per second instead, shown for 0.5 s: a
    // rectangle of bitmap_width x bitmap_height in the picture's bottom right
    // corner, its left half opaque white, its right half opaque red. Written
    // with FFmpeg's dvdsub encoder; the container must carry DVD subtitles
    // (Matroska does).
    bool bitmap_subtitles = false;
    int bitmap_width = 64;
    int bitmap_height = 16;
    bool h264 = false;         // libx264 instead of mpeg4
    int audio_tracks = 1;      // each track a tone of its own
    int video_tracks = 1;      // further video streams carry copies of the first one's packets
    // Programs (ids 1, 2, ...), each listing container stream indexes
    // (video streams first, then the audio tracks); none: the muxer's default.
    std::vector<std::vector<int>> programs;
    // Black pictures and silence, except at every whole second from 1 on: one
    // white picture and a 30 ms beep starting at the same instant.
    bool flash_beep = false;
    // An attached picture (PNG) of cover_width x cover_height in cover_rgb.
    // Video codec by encoder name ("rawvideo", ...); empty: mpeg4 (or libx264 with h264).
    std::string video_codec;
    int cover_width = 0;
    int cover_height = 0;
    uint32_t cover_rgb = 0xC8285A;
};

// Writes the clip; the container follows the file's extension. Throws
// std::runtime_error on failure.
void WriteClip(const std::string& path, const ClipSpec& spec);

// A fresh folder under the system's temporary folder, removed by the caller.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& dir);

}  // namespace vantelo::test
