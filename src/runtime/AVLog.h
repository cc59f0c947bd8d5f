// Per-thread routing of library log lines.
//
// A worker thread that calls FFmpeg on behalf of a component registers the
// component's IAVLogger for its own thread id (ScopedLogSink does it for a
// scope). The callback installed by EnsureRegistered() runs on whatever thread
// produced a line, looks that thread up and hands the line to its sink; lines
// from threads without a sink are dropped.
#pragma once

#include <cstdarg>
#include <string>
#include <thread>

namespace vantelo {

// A fixed type, so that any number a caller passes is a valid value (read as llDebug).
enum TAVLogLevel : int { llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// FFmpeg's numeric level for a TAVLogLevel (0, 8, 16, 24, 32, 40, 48; 48 for anything else).
int LogLevelToAV(TAVLogLevel level);

class IAVLogger {
public:
    virtual ~IAVLogger() = default;
    // Called on the producing thread; must not throw (anything thrown is swallowed).
    virtual void Log(int level, const std::string& text) = 0;
    // The numeric level up to which the sink wants lines.
    virtual int Level() const = 0;
};

namespace logregistry {
// Safe against concurrent lookups, additions and removals.
void Add(std::thread::id thread, IAVLogger* sink);
void Remove(std::thread::id thread);
IAVLogger* Find(std::thread::id thread);
std::size_t Count();
}  // namespace logregistry

// Registers `sink` for the calling thread for the lifetime of the guard.
class ScopedLogSink {
public:
    explicit ScopedLogSink(IAVLogger* sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    std::thread::id thread_;
    IAVLogger* previous_;
};

// The callback installed into the libraries; exposed for tests.
void AVLogCallback(void* avcl, int level, const char* fmt, va_list args);

// One-time registration of what the engine needs: log flags, networking, devices
// and the log callback. Safe to call from any thread, any number of times.
void EnsureRegistered();

}  // namespace vantelo
