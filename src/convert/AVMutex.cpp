#include "AVMutex.h"

namespace vantelo {

std::recursive_mutex& AVMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;  // outlives every worker at exit
    return *mutex;
}

}  // namespace vantelo
