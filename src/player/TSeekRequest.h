// The player's single pending seek: filled by the user-interface thread only
// while empty, taken by the read thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vantelo {

class TSeekRequest {
public:
    // False when a request is already pending (this one is ignored).
    // `exact`: land on the target itself, not on a key frame near it.
    bool Request(int64_t target, int64_t rel, bool exact = false)
    {
        std::lock_guard g(lock_);
        if (pending_.load())
            return false;
        target_ = target;
        rel_ = rel;
        exact_ = exact;
        pending_.store(true);
        return true;
    }
    bool Pending() const { return pending_.load(); }
    // The pending target and distance (microseconds); the request stays
    // pending until Done(), so none can slip in while it is performed.
    void Peek(int64_t& target, int64_t& rel) const
    {
        bool exact;
        Peek(target, rel, exact);
    }
    void Peek(int64_t& target, int64_t& rel, bool& exact) const
    {
        std::lock_guard g(lock_);
        target = target_;
        rel = rel_;
        exact = exact_;
    }
    void Done()
    {
        std::lock_guard g(lock_);
        pending_.store(false);
    }

private:
    mutable std::mutex lock_;
    int64_t target_ = 0;  // lock_
    int64_t rel_ = 0;     // lock_
    bool exact_ = false;  // lock_
    std::atomic<bool> pending_{false};
};

}  // namespace vantelo
