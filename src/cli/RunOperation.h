// Runs one operation of the operations layer from the terminal: a progress bar
// on a terminal ("progress N%" lines otherwise), Ctrl-C stops it cleanly, and
// the exit status is 0 only when it succeeded. No History record is written.
#pragma once

#include "operations/TOperationRun.h"

#include <string>

namespace vantelo {
class QueueDispatcher;
}

namespace vantelo::cli {

struct RunOptions {
    std::string command;          // for messages: "convert"
    bool progressEvents = false;  // draw from every progress event instead of polling
};

// `run`'s converter must raise its events through `dispatcher`.
int RunOperation(TOperationRun& run, TRunRequest request, QueueDispatcher& dispatcher, const RunOptions& options);

// "vantelo-cli <command>: <text>" on stderr; returns 1.
int Fail(const std::string& command, const std::string& text);

}  // namespace vantelo::cli
