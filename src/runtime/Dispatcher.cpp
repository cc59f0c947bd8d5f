/*
 * Runs calls for other threads, either at once or through a queue that its owner thread empties. A
 * queued call travels as a shared Job: drain() runs it outside the lock and marks it done, and the
 * blocked runSync() then picks up its exception. One condition variable serves both the callers
 * waiting for their job and waitUntil(), hence notify_all(). A counter of wake-ups tells
 * waitUntil() that something has changed.
 */
#include "Dispatcher.h"

#include <atomic>
#include <algorithm>
#include <exception>
#include <stdexcept>

namespace vantelo {

bool InlineDispatcher::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The predicate is tested before the clock, so a zero timeout still checks it once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Held by the queue and by the blocked caller together, so it outlives its removal from jobs_.
struct QueueDispatcher::Job {
    std::function<void()> fn;
    bool synchronous = false;
    bool done = false;           // guarded by the dispatcher's lock
    std::exception_ptr error;    // written before done
};

QueueDispatcher::QueueDispatcher() : owner_(std::this_thread::get_id()) {}

QueueDispatcher::~QueueDispatcher()
{
    // Release any worker still waiting: its call will never run now.
    std::lock_guard g(lock_);
    for (auto& job : jobs_) {
        job->done = true;
        if (job->synchronous)
            job->error = std::make_exception_ptr(std::runtime_error("dispatcher destroyed"));
    }
    jobs_.clear();
    cond_.notify_all();
}

void QueueDispatcher::setWakeup(std::function<void()> wakeup) { wakeup_ = std::move(wakeup); }

void QueueDispatcher::runSync(const std::function<void()>& fn)
{
    // Queueing here would block the owner on a job that only the owner can run.
    if (isOwnerThread()) {
        fn();
        return;
    }
    auto job = std::make_shared<Job>();
    job->fn = fn;
    job->synchronous = true;
    {
        std::lock_guard g(lock_);
        jobs_.push_back(job);
        ++wakeups_;
    }
    cond_.notify_all();
    if (wakeup_)
        wakeup_();
    std::exception_ptr error;
    {
        std::unique_lock g(lock_);
        cond_.wait(g, [&] { return job->done; });
        // Only this thread holds the exception from here on.
        error = std::move(job->error);
    }
    if (error)
        std::rethrow_exception(error);
}

void QueueDispatcher::post(std::function<void()> fn)
{
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    {
        std::lock_guard g(lock_);
        jobs_.push_back(job);
        ++wakeups_;
    }
    cond_.notify_all();
    if (wakeup_)
        wakeup_();
}

int QueueDispatcher::drain()
{
    int ran = 0;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard g(lock_);
            if (jobs_.empty())
                break;
            job = jobs_.front();
            // Taken off the queue before it runs, and run with the lock released, so that the call
            // may itself post() or re-enter drain() through waitUntil().
            jobs_.pop_front();
        }
        std::exception_ptr error;
        try {
            job->fn();
        } catch (...) {
            // One failing call does not stop the loop. Nobody waits for a posted call, so its
            // exception is dropped below.
            error = std::current_exception();
        }
        ++ran;
        {
            std::lock_guard g(lock_);
            // Hand the exception over without keeping a reference on this thread.
            if (job->synchronous)
                job->error = std::move(error);
            job->done = true;
        }
        cond_.notify_all();
    }
    return ran;
}

void QueueDispatcher::wake()
{
    {
        std::lock_guard g(lock_);
        ++wakeups_;
    }
    cond_.notify_all();
}

bool QueueDispatcher::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool owner = isOwnerThread();
    for (;;) {
        if (owner)
            drain();
        if (pred())
            return true;
        std::unique_lock g(lock_);
        // A call may have been queued since drain(). It goes first, because its blocked worker may
        // be the one pred() is waiting for.
        if (owner && !jobs_.empty())
            continue;
        const auto seen = wakeups_;
        // Bounded wait: a predicate may change without anybody calling wake().
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        cond_.wait_until(g, until, [&] { return wakeups_ != seen; });
        if (std::chrono::steady_clock::now() >= deadline) {
            // drain() takes the same non-recursive lock. The last calls run before the final
            // pred(), so their effects still count.
            g.unlock();
            if (owner)
                drain();
            return pred();
        }
    }
}

namespace {
std::mutex defaultLock;
std::shared_ptr<IDispatcher>& defaultSlot()
{
    static std::shared_ptr<IDispatcher> slot = std::make_shared<InlineDispatcher>();
    return slot;
}
}  // namespace

IDispatcher& DefaultDispatcher()
{
    // The lock covers the lookup only. The returned reference does not keep the dispatcher alive,
    // so do not hold it across SetDefaultDispatcher().
    std::lock_guard g(defaultLock);
    return *defaultSlot();
}

void SetDefaultDispatcher(std::shared_ptr<IDispatcher> dispatcher)
{
    std::lock_guard g(defaultLock);
    // Null brings back an InlineDispatcher, so the slot is never empty for DefaultDispatcher().
    defaultSlot() = dispatcher ? std::move(dispatcher) : std::make_shared<InlineDispatcher>();
}

}  // namespace vantelo
