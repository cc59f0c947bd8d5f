/*
 * Checks that FFmpeg's log lines go to the sink registered for the thread that logs, and to no
 * other. ScopedLogSink enters a sink for the current thread and takes it out when it leaves scope;
 * the tests log through av_log and look at what their recording, throwing or counting sinks
 * received.
 */
#include "runtime/AVLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

using namespace vantelo;

namespace {
struct RecordingSink : IAVLogger {
    explicit RecordingSink(int level) : level(level) {}
    void Log(int lvl, const std::string& text) override
    {
        std::lock_guard g(lock);
        lines.emplace_back(lvl, text);
    }
    int Level() const override { return level; }
    int level;
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
};

struct ThrowingSink : IAVLogger {
    void Log(int, const std::string&) override { throw std::runtime_error("sink failed"); }
    int Level() const override { return AV_LOG_DEBUG; }
};
}  // namespace

TEST(AVLog, LevelMapping)
{
    const std::pair<TAVLogLevel, int> cases[] = {{llPanic, 0}, {llFatal, 8}, {llError, 16}, {llWarning, 24},
                                                 {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}};
    for (auto [level, expected] : cases)
        EXPECT_EQ(LogLevelToAV(level), expected);
    // An unknown level is treated as debug, the most talkative.
    EXPECT_EQ(LogLevelToAV(static_cast<TAVLogLevel>(99)), 48);
}

TEST(AVLog, LinesReachOnlyTheSinkOfTheirThread)
{
    EnsureRegistered();
    RecordingSink mine(LogLevelToAV(llWarning));
    RecordingSink other(LogLevelToAV(llDebug));
    ScopedLogSink guard(&mine);

    std::thread t([&] {
        ScopedLogSink g2(&other);
        av_log(nullptr, AV_LOG_ERROR, "from other %d\n", 7);
    });
    t.join();
    // This thread has no sink, so its line must turn up in neither list.
    std::thread silent([] { av_log(nullptr, AV_LOG_PANIC, "nobody listens\n"); });
    silent.join();

    // The sink's limit is 24, so the first line passes and the second, at 32, is dropped.
    av_log(nullptr, AV_LOG_WARNING, "level %d\n", 24);
    av_log(nullptr, AV_LOG_INFO, "level %d\n", 32);

    ASSERT_EQ(mine.lines.size(), 1u);
    EXPECT_EQ(mine.lines[0].first, 24);
    EXPECT_EQ(mine.lines[0].second, "level 24\n");
    ASSERT_EQ(other.lines.size(), 1u);
    EXPECT_EQ(other.lines[0].second, "from other 7\n");
}

TEST(AVLog, LongLinesAreCutAndSinkFailuresSwallowed)
{
    EnsureRegistered();
    RecordingSink sink(AV_LOG_DEBUG);
    {
        ScopedLogSink guard(&sink);
        std::string big(5000, 'x');
        av_log(nullptr, AV_LOG_ERROR, "%s", big.c_str());
    }
    ASSERT_EQ(sink.lines.size(), 1u);
    // Of 5000 characters 2047 arrive, in one line; the rest is dropped rather than sent as a
    // second one.
    EXPECT_EQ(sink.lines[0].second.size(), 2047u);

    ThrowingSink bad;
    ScopedLogSink guard(&bad);
    // av_log is C code, so an exception from a sink must not travel through it.
    EXPECT_NO_THROW(av_log(nullptr, AV_LOG_ERROR, "boom\n"));
}

TEST(AVLog, GuardRemovesItsEntryAndRestoresAnOuterOne)
{
    // Compared with the count at the start, not with 0, as other entries may exist.
    const auto before = logregistry::Count();
    RecordingSink outer(AV_LOG_DEBUG), inner(AV_LOG_DEBUG);
    {
        ScopedLogSink a(&outer);
        {
            ScopedLogSink b(&inner);
            EXPECT_EQ(logregistry::Find(std::this_thread::get_id()), &inner);
        }
        EXPECT_EQ(logregistry::Find(std::this_thread::get_id()), &outer);
    }
    EXPECT_EQ(logregistry::Find(std::this_thread::get_id()), nullptr);
    EXPECT_EQ(logregistry::Count(), before);
}

TEST(AVLog, ConcurrentRegistrationAndLogging)
{
    EnsureRegistered();
    std::atomic<int> delivered{0};
    struct CountingSink : IAVLogger {
        std::atomic<int>* n;
        void Log(int, const std::string&) override { ++*n; }
        int Level() const override { return AV_LOG_DEBUG; }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                CountingSink sink;
                sink.n = &delivered;
                // Declared after the sink, so it is destroyed first and its entry is gone before
                // the sink is. Each round enters a new sink; a line lost in the contention makes
                // the sum less than 1600.
                ScopedLogSink guard(&sink);
                av_log(nullptr, AV_LOG_ERROR, "line %d\n", k);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(delivered.load(), 8 * 200);
}
