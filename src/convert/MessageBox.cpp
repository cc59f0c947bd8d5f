/*
 * Keeps one process-wide message handler behind a mutex and falls back to stderr while none is
 * set.
 */
#include "MessageBox.h"

#include <cstdio>
#include <mutex>

namespace vantelo {

namespace {
std::mutex handlerLock;
TMessageBoxHandler& handlerSlot()
{
    static TMessageBoxHandler handler;
    return handler;
}
}  // namespace

void ShowEngineMessage(const std::string& text)
{
    // The call uses a copy outside the lock, so a handler may itself install another without
    // deadlocking.
    TMessageBoxHandler handler;
    {
        std::lock_guard g(handlerLock);
        handler = handlerSlot();
    }
    if (handler)
        handler(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

TMessageBoxHandler SetEngineMessageHandler(TMessageBoxHandler handler)
{
    std::lock_guard g(handlerLock);
    TMessageBoxHandler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

}  // namespace vantelo
