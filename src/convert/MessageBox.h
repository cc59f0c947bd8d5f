// The engine's only way to tell the user something outside an event: a
// replaceable handler. The application installs one that shows a message box
// on the user-interface thread; the default writes the text to stderr.
#pragma once

#include <functional>
#include <string>

namespace vantelo {

using TMessageBoxHandler = std::function<void(const std::string& text)>;

// Shows `text` through the installed handler (on the calling thread).
void ShowEngineMessage(const std::string& text);
// Installs a handler (empty = back to stderr). Returns the previous one.
TMessageBoxHandler SetEngineMessageHandler(TMessageBoxHandler handler);

}  // namespace vantelo
