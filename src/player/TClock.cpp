/*
 * Keeps a clock as a line rather than a running counter: the setters store a media time and its
 * offset from system time, and GetLocked works out the reading on demand. GetLocked expects its
 * caller to hold lock_, which is not recursive, so methods built on other public ones must not
 * hold it themselves. An unknown time is NaN, and it passes through the arithmetic to the reader.
 */
#include "player/TClock.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

namespace vantelo {

double ClockNow()
{
    return av_gettime_relative() / 1000000.0;
}

void TClock::init(const std::atomic<int>* queue_serial)
{
    std::lock_guard g(lock_);
    speed_ = 1.0;
    paused_ = false;
    queue_serial_ = queue_serial ? queue_serial : &own_serial_;
    const double now = ClockNow();
    pts_ = NAN;
    last_updated_ = now;
    // NaN minus now stays NaN, so the clock reads unknown until set, even when its own serial of
    // -1 matches.
    pts_drift_ = pts_ - now;
    end_ = held_drift_ = held_end_ = NAN;
    serial_ = -1;
    own_serial_.store(-1);
}

bool TClock::Current() const
{
    return queue_serial_->load(std::memory_order_acquire) == serial_;
}

double TClock::GetLocked(double now) const
{
    if (!Current())
        return NAN;
    if (paused_)
        return pts_;
    // Equals pts_ plus elapsed time times speed: 10 set at 100 with speed 0.9 reads 12 - 2 * 0.1 =
    // 11.8 at 102.
    double value = pts_drift_ + now - (now - last_updated_) * (1.0 - speed_);
    if (!std::isnan(end_))
        value = std::min(value, end_);
    // With an old line of 10 at 100 ending at 12 and a new one of 11.8 at 102, the reading waits
    // at 12 until 102.2.
    if (!std::isnan(held_end_))
        value = std::max(value, std::min(held_drift_ + now, held_end_));
    return value;
}

double TClock::get() const
{
    return get_at(ClockNow());
}

double TClock::get_at(double time) const
{
    std::lock_guard g(lock_);
    return GetLocked(time);
}

void TClock::set_at(double pts, int serial, double time)
{
    std::lock_guard g(lock_);
    pts_ = pts;
    last_updated_ = time;
    pts_drift_ = pts - time;
    end_ = held_drift_ = held_end_ = NAN;
    serial_ = serial;
    own_serial_.store(serial);
}

void TClock::set_heard(double pts, int serial, double time, double end)
{
    std::lock_guard g(lock_);
    const double drift = pts - time;
    const bool continues = serial == serial_ && !std::isnan(end_) && speed_ == 1.0;
    // NaN when the lines cannot be compared: it fails the first test below and passes the negated
    // one, which clears the hold.
    const double behind = continues ? pts_drift_ - drift : NAN;
    // The same line give or take a resampled sample: each piece of a device
    // buffer sets it again, and a hold from a late buffer must outlast them.
    constexpr double kSameLine = 0.0005;
    if (behind > kSameLine && behind <= 1.0) {
        held_drift_ = pts_drift_;
        held_end_ = end_;
    } else if (!(std::fabs(behind) <= kSameLine)) {
        held_drift_ = held_end_ = NAN;  // a jump ahead, a seek, or too far back
    }
    pts_ = pts;
    last_updated_ = time;
    pts_drift_ = drift;
    end_ = end;
    serial_ = serial;
    own_serial_.store(serial);
}

void TClock::wait_at(double pts, double time)
{
    std::lock_guard g(lock_);
    const bool running = !paused_ && speed_ == 1.0 && !std::isnan(pts_drift_);
    held_drift_ = running ? pts_drift_ : NAN;
    held_end_ = running ? pts : NAN;
    pts_ = pts;
    last_updated_ = time;
    pts_drift_ = pts - time;
    end_ = NAN;
}

void TClock::set(double pts, int serial)
{
    set_at(pts, serial, ClockNow());
}

void TClock::set_speed(double speed)
{
    std::lock_guard g(lock_);
    const double now = ClockNow();
    // Read at the old speed and start the line again from there, so the new speed does not apply
    // to time already passed.
    const double value = GetLocked(now);
    pts_ = value;
    last_updated_ = now;
    pts_drift_ = value - now;
    speed_ = speed;
}

void TClock::set_paused(bool paused)
{
    std::lock_guard g(lock_);
    paused_ = paused;
}

// Each call locks one clock and releases it, so the two locks are never held together.
void TClock::sync_to_slave(const TClock& slave)
{
    const double slave_value = slave.get();
    const int slave_serial = slave.serial();
    const double value = get();
    if (!std::isnan(slave_value) && (std::isnan(value) || std::fabs(value - slave_value) > 10.0))
        set(slave_value, slave_serial);
}

int TClock::serial() const
{
    std::lock_guard g(lock_);
    return serial_;
}

double TClock::last_updated() const
{
    std::lock_guard g(lock_);
    return last_updated_;
}

double TClock::speed() const
{
    std::lock_guard g(lock_);
    return speed_;
}

bool TClock::paused() const
{
    std::lock_guard g(lock_);
    return paused_;
}

}  // namespace vantelo
