// Pictures of a file at any time, for the position bar's preview ("vtl-thumb"):
// a decoder of its own on a thread of its own, apart from playback.
//
//   Request(t) --> thumbnail thread: cache? --> seek to the key frame at or
//                  before t --> its picture at once (approximate) --> decode
//                  on to the first picture at or after t (exact, cached)
//                  --> OnThumbnail (thumbnail thread)
//
// Only the newest request counts: one that comes while another is decoded
// ends the older one's refinement. The thread runs at a low priority.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/FFmpegPtr.h"

namespace vantelo {

struct TThumbnail {
    double requested = 0;  // seconds from the file's start, as asked
    double pts = 0;        // the picture's time, same origin
    bool exact = false;    // the first picture at or after `requested`; else its key frame's
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;  // rows of width * 4 bytes
};

class TAVThumbnailer {
public:
    // Pictures fit into max_width x max_height, keeping their aspect.
    explicit TAVThumbnailer(int max_width = 160, int max_height = 90);
    ~TAVThumbnailer();
    TAVThumbnailer(const TAVThumbnailer&) = delete;
    TAVThumbnailer& operator=(const TAVThumbnailer&) = delete;

    // Opens the file's first video stream (on the caller's thread); false
    // with Error() when it has none or cannot be read. Closes any earlier one.
    bool Open(const std::string& path);
    void Close();
    std::string Error() const;
    double Duration() const { return duration_; }

    // Any thread. The picture comes through OnThumbnail.
    void Request(double seconds);
    // Thumbnail thread; assign before Open.
    std::function<void(const TThumbnail&)> OnThumbnail;

    // The cached exact picture for `seconds` (same 0.1 s step), if any.
    bool Cached(double seconds, TThumbnail& out) const;

private:
    void Run();
    bool Decode(double target);
    bool Deliver(const AVFrame* frame, double target, bool exact);
    static int64_t Key(double seconds);
    bool Superseded() const;

    int max_width_, max_height_;
    InputFormatPtr ic_;     // thumbnail thread once running
    CodecContextPtr dec_;   // thumbnail thread once running
    SwsPtr sws_;
    int stream_ = -1;
    int64_t start_ = 0;     // the input's start time, microseconds
    double duration_ = 0;

    mutable std::mutex lock_;
    std::condition_variable cond_;
    bool stop_ = false;           // lock_
    bool pending_ = false;        // lock_
    double target_ = 0;           // lock_
    uint64_t generation_ = 0;     // lock_: bumped by every request
    std::string error_;           // lock_
    std::map<int64_t, TThumbnail> cache_;  // lock_
    std::list<int64_t> cache_order_;       // lock_, oldest first
    std::atomic<bool> stopping_{false};  // ends a blocking read (interrupt callback)
    std::thread thread_;
};

}  // namespace vantelo
