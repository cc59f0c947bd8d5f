// A playback clock: audio, video or external. Set by the thread that presents
// its kind of data, read by every other; each clock carries its own lock.
// The clock is valid only while its serial equals the serial it watches (its
// packet queue's, or its own for the external clock); otherwise it reads NaN.
#pragma once

#include <atomic>
#include <cmath>
#include <mutex>

namespace vantelo {

// System time in seconds (monotonic).
double ClockNow();

class TClock {
public:
    // Watches `queue_serial`; null means the clock's own serial.
    void init(const std::atomic<int>* queue_serial);
    double get() const;
    // The clock's reading at `time` (a moment just ahead, such as when a
    // sound is heard), on its present line: a waiting clock is not a straight
    // line, so its reading now plus the time until then would be wrong.
    double get_at(double time) const;
    void set_at(double pts, int serial, double time);
    void set(double pts, int serial);
    // The sound's clock: `pts` at `time`, running on to `end` (the last sound
    // handed to the device) and stopping there until set again: a device that
    // comes late leaves a gap, not sound played ahead of time. A line set
    // behind the one before (the late device's new buffer) does not take back
    // what was heard already: the clock waits at it until the new line
    // catches up, at most a second.
    void set_heard(double pts, int serial, double time, double end);
    // The external clock waiting for a sound device that fell behind: it keeps
    // its line up to `pts` (the media heard in time), waits there, and runs
    // on from `pts` at `time` (when the late sound is heard). At a speed
    // other than 1 it takes the new line at once.
    void wait_at(double pts, double time);
    void set_speed(double speed);
    void set_paused(bool paused);
    // Follows `slave` when this clock is unknown or more than 10 s away from it.
    void sync_to_slave(const TClock& slave);

    int serial() const;
    double last_updated() const;
    double speed() const;
    bool paused() const;

private:
    double GetLocked(double now) const;
    bool Current() const;

    mutable std::mutex lock_;
    double pts_ = 0;           // guarded by lock_
    double pts_drift_ = 0;     // guarded by lock_
    double last_updated_ = 0;  // guarded by lock_
    double speed_ = 1.0;       // guarded by lock_
    double end_ = NAN;         // guarded by lock_; NaN: no end (set, set_at)
    double held_drift_ = NAN;  // guarded by lock_; the line before a gap
    double held_end_ = NAN;    // guarded by lock_; and its end
    int serial_ = -1;          // guarded by lock_
    bool paused_ = false;      // guarded by lock_
    std::atomic<int> own_serial_{-1};
    const std::atomic<int>* queue_serial_ = &own_serial_;  // set by init before the threads start
};

}  // namespace vantelo
