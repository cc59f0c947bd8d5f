// The thread hop for component events.
//
// Components raise events documented to run on the user-interface thread
// through an IDispatcher. runSync() blocks the calling worker until the handler
// has run on the dispatcher's thread (and runs it at once when already there).
// Whenever that thread waits for a worker it calls waitUntil(), which keeps
// running queued calls, so a worker blocked in runSync() can never dead-lock it.
// Never call runSync() while holding a lock the UI thread may need.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantelo {

class IDispatcher {
public:
    virtual ~IDispatcher() = default;
    // Runs fn on the dispatcher's thread and waits for it. Exceptions thrown by
    // fn are rethrown in the caller.
    virtual void runSync(const std::function<void()>& fn) = 0;
    // Queues fn for the dispatcher's thread and returns at once.
    virtual void post(std::function<void()> fn) = 0;
    // True on the dispatcher's own thread.
    virtual bool isOwnerThread() const = 0;
    // On the owner thread: runs queued calls until pred() holds or the timeout
    // passes; returns pred(). On other threads: polls pred() the same way.
    virtual bool waitUntil(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout = std::chrono::hours(24)) = 0;
    // Wakes a waitUntil() so it re-checks its predicate (call after changing state it waits on).
    virtual void wake() = 0;
};

// Runs everything at once on the calling thread. For tests that want handlers
// on the worker thread.
class InlineDispatcher final : public IDispatcher {
public:
    void runSync(const std::function<void()>& fn) override { fn(); }
    void post(std::function<void()> fn) override { fn(); }
    bool isOwnerThread() const override { return true; }
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) override;
    void wake() override {}
};

// A queue of calls owned by one thread (the one that created it). The owner
// drains it from its own loop (drain(), or waitUntil()). setWakeup() lets an
// event loop learn that a call was queued (the Qt adapter posts an event).
class QueueDispatcher : public IDispatcher {
public:
    QueueDispatcher();
    ~QueueDispatcher() override;

    void runSync(const std::function<void()>& fn) override;
    void post(std::function<void()> fn) override;
    bool isOwnerThread() const override { return std::this_thread::get_id() == owner_; }
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) override;
    void wake() override;

    // Runs every queued call; returns how many ran. Owner thread only.
    int drain();
    // Called (from any thread, without the queue lock) after a call was queued.
    void setWakeup(std::function<void()> wakeup);

private:
    struct Job;
    std::thread::id owner_;
    std::mutex lock_;
    std::condition_variable cond_;
    std::deque<std::shared_ptr<Job>> jobs_;  // guarded by lock_
    std::uint64_t wakeups_ = 0;              // guarded by lock_
    std::function<void()> wakeup_;           // set once before use
};

// The dispatcher the program's components use unless given another. Set once by
// the application (or the command line) at start; an InlineDispatcher until then.
IDispatcher& DefaultDispatcher();
void SetDefaultDispatcher(std::shared_ptr<IDispatcher> dispatcher);

}  // namespace vantelo
