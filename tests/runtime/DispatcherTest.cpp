/*
 * Exercises QueueDispatcher from both sides: worker threads hand it closures with runSync, and the
 * thread that built it executes them inside waitUntil or drain. Results come back through captured
 * locals. Atomics signal completion, while the plain locals are read by the owner only after join
 * or after its own call has returned.
 */
#include "runtime/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace vantelo;
using namespace std::chrono_literals;

TEST(Dispatcher, RunSyncRunsOnTheOwnerThreadAndWaits)
{
    QueueDispatcher d;
    const auto owner = std::this_thread::get_id();
    std::atomic<bool> finished{false};
    std::thread::id ranOn;
    int value = 0;
    std::thread worker([&] {
        d.runSync([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        EXPECT_EQ(value, 42);  // visible once runSync returns
        finished = true;
    });
    // This wait is what executes the queued closure. A bare join here would deadlock, because the
    // worker stays in runSync until the owner has run it.
    EXPECT_TRUE(d.waitUntil([&] { return finished.load(); }, 5s));
    worker.join();
    EXPECT_EQ(ranOn, owner);
}

TEST(Dispatcher, OwnerWaitingForAWorkerKeepsRunningItsCalls)
{
    // The worker raises three synchronous events before it can finish; the
    // owner waits for it as a window waits when it closes a component.
    QueueDispatcher d;
    int events = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            d.runSync([&] { ++events; });
        done = true;
    });
    ASSERT_TRUE(d.waitUntil([&] { return done.load(); }, 5s));
    worker.join();
    EXPECT_EQ(events, 3);
}

TEST(Dispatcher, ExceptionsReachTheCaller)
{
    QueueDispatcher d;
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            // The throw happens on the owner, inside waitUntil, yet the catch is on the worker, so
            // the exception has to be carried across threads.
            d.runSync([] { throw std::runtime_error("handler failed"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        done = true;
    });
    d.waitUntil([&] { return done.load(); }, 5s);
    worker.join();
    EXPECT_EQ(caught, "handler failed");
}

TEST(Dispatcher, RunSyncOnTheOwnerRunsAtOnceAndPostIsQueued)
{
    QueueDispatcher d;
    int n = 0;
    // On the owner the call must run inline: queueing it and waiting would block the one thread
    // that drains the queue.
    d.runSync([&] { ++n; });
    EXPECT_EQ(n, 1);
    d.post([&] { n += 10; });
    EXPECT_EQ(n, 1);
    // drain reports how many calls it ran, here one, which takes n from 1 to 11.
    EXPECT_EQ(d.drain(), 1);
    EXPECT_EQ(n, 11);
}

TEST(Dispatcher, WaitUntilTimesOut)
{
    QueueDispatcher d;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.waitUntil([] { return false; }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Dispatcher, DestroyingReleasesBlockedWorkers)
{
    std::atomic<bool> released{false};
    std::thread worker;
    {
        QueueDispatcher d;
        worker = std::thread([&] {
            try {
                // Only the dispatcher's destruction can end this call. A normal return and a
                // std::exception are both accepted.
                d.runSync([] {});
            } catch (const std::exception&) {
            }
            released = true;
        });
        // Let the worker queue its call, then destroy the dispatcher without draining.
        std::this_thread::sleep_for(50ms);
    }
    worker.join();
    EXPECT_TRUE(released.load());
}
