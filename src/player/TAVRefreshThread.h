// Picture timing ("vtl-refresh"): takes pictures off the picture queue when
// they are due against the master clock, drops late ones, advances a frame
// step, and has the views paint the picture on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vantelo {

class TAVPlayer;
struct TVideoFrame;

class TAVRefreshThread {
public:
    // Starts at once.
    explicit TAVRefreshThread(TAVPlayer* player);
    ~TAVRefreshThread();
    TAVRefreshThread(const TAVRefreshThread&) = delete;
    TAVRefreshThread& operator=(const TAVRefreshThread&) = delete;

    bool Done() const { return done_.load(); }
    void Join();

    // The wait from the last picture's due time (frame_timer) to the next
    // picture's, which the master clock reaches `ahead` seconds after `now`:
    // due exactly then, a little at every picture rather than past a
    // threshold (0 when that moment has passed, at most twice the nominal
    // wait so that a stopped master never freezes the picture). Without a usable master
    // reading (NaN, or max_frame_duration or more away) the picture's
    // nominal duration.
    static double PictureDelay(double nominal, double frame_timer, double now, double ahead,
                               double max_frame_duration);
    // One step of the external clock's speed for a real-time input (Part
    // 3.4): slower while a packet queue of an open stream runs nearly dry
    // (2 packets or fewer), faster while one fills (more than 10), else back
    // towards 1.0; within 0.900 .. 1.010.
    static double ExternalClockSpeed(double speed, bool video, int video_packets, bool audio, int audio_packets);

    // Blends one palette-indexed subtitle rectangle into a BGRA picture of
    // width x height pixels, rows `linesize` bytes apart; the rectangle is
    // kept inside the picture. Alpha of the picture is left alone.
    static void BlendSubtitle(uint8_t* bgra, int width, int height, int linesize, const AVSubtitleRect& rect);
    // The same into a picture in its own format: 32-bit RGB (BGRA, BGR0,
    // RGBA, ...) or 8-bit planar YUV (the palette converted to limited-range
    // BT.601, chroma blended by the rectangle's coverage of each chroma
    // sample). Other formats are left alone. The picture must be writable.
    static void BlendSubtitle(AVFrame* picture, const AVSubtitleRect& rect);

private:
    void Execute();
    // Returns the seconds until the next picture is due (the refresh sleeps
    // no longer than that), or a negative value when nothing is waiting.
    double VideoRefresh();
    void Display();
    void ShowFirstPictureWhilePaused();
    void DisplayCover();
    void DropPastSubtitles();
    double FrameDuration(const TVideoFrame* vp, const TVideoFrame* next) const;

    TAVPlayer* FPlayer;
    double frame_timer = 0;  // refresh thread only
    int preroll_serial_ = -1;     // serial whose start-up is being timed
    double preroll_since_ = 0;    // when its first picture was shown
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vantelo
