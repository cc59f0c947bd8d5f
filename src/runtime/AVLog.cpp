/*
 * Routes log messages from the FFmpeg libraries to the sink registered for the thread that emits
 * them. ScopedLogSink enters a sink in a map keyed by thread id, and AVLogCallback looks it up
 * there for each message; without an entry the message is dropped. EnsureRegistered() installs the
 * callback, so it must run before sinks can receive library messages.
 */
#include "AVLog.h"
#include "runtime/protocols/OwnInputs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace vantelo {

int LogLevelToAV(TAVLogLevel level)
{
    switch (level) {
    case llPanic: return AV_LOG_PANIC;
    case llFatal: return AV_LOG_FATAL;
    case llError: return AV_LOG_ERROR;
    case llWarning: return AV_LOG_WARNING;
    case llInfo: return AV_LOG_INFO;
    case llVerbose: return AV_LOG_VERBOSE;
    case llDebug: return AV_LOG_DEBUG;
    }
    return AV_LOG_DEBUG;
}

namespace {
struct Registry {
    std::shared_mutex lock;
    std::unordered_map<std::thread::id, IAVLogger*> sinks;  // guarded by lock
};
Registry& registry()
{
    static Registry* r = new Registry;  // never destroyed: library threads may log during exit
    return *r;
}
}  // namespace

namespace logregistry {
void Add(std::thread::id thread, IAVLogger* sink)
{
    std::unique_lock g(registry().lock);
    registry().sinks[thread] = sink;
}
void Remove(std::thread::id thread)
{
    std::unique_lock g(registry().lock);
    registry().sinks.erase(thread);
}
// The lock covers only the lookup, so a sink must stay alive for as long as it is registered.
IAVLogger* Find(std::thread::id thread)
{
    std::shared_lock g(registry().lock);
    auto it = registry().sinks.find(thread);
    return it == registry().sinks.end() ? nullptr : it->second;
}
std::size_t Count()
{
    std::shared_lock g(registry().lock);
    return registry().sinks.size();
}
}  // namespace logregistry

// Guards on one thread must end in reverse order of creation, since each puts back the sink it
// found.
ScopedLogSink::ScopedLogSink(IAVLogger* sink)
    : thread_(std::this_thread::get_id()), previous_(logregistry::Find(thread_))
{
    logregistry::Add(thread_, sink);
}

ScopedLogSink::~ScopedLogSink()
{
    // Nested guards (a converter run from inside a player callback) restore the outer sink.
    if (previous_)
        logregistry::Add(thread_, previous_);
    else
        logregistry::Remove(thread_);
}

void AVLogCallback(void*, int level, const char* fmt, va_list args)
{
    try {
        IAVLogger* sink = logregistry::Find(std::this_thread::get_id());
        // Higher numbers mean more detail: a sink at 16 (AV_LOG_ERROR) skips a message at 32
        // (AV_LOG_INFO).
        if (!sink || sink->Level() < level)
            return;
        char buffer[2048] = {};
        va_list copy;
        va_copy(copy, args);
        // Longer messages are cut to 2047 characters plus the terminator.
        std::vsnprintf(buffer, sizeof buffer, fmt, copy);
        va_end(copy);
        sink->Log(level, std::string(buffer, strnlen(buffer, sizeof buffer)));
    } catch (...) {
        // A failing sink must never unwind into the libraries.
    }
}

void EnsureRegistered()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the one running the setup has finished.
    std::call_once(once, [] {
        av_log_set_flags(AV_LOG_SKIP_REPEATED);
        avformat_network_init();
        avdevice_register_all();
        av_log_set_callback(&AVLogCallback);
        RegisterOwnInputs();
    });
}

}  // namespace vantelo
