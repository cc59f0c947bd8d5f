// The process-wide media lock. Converters hold it around work the libraries
// must not run concurrently: setup, codec opening, header writing, video and
// subtitle encoding, bitstream filtering and muxer writes. Recursive for its
// owner thread. Other instances need not share it: library state is per process.
#pragma once

#include <mutex>

namespace vantelo {

std::recursive_mutex& AVMutex();

using AVMutexLock = std::lock_guard<std::recursive_mutex>;

}  // namespace vantelo
