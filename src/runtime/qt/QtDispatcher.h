// The program's dispatcher: a QueueDispatcher owned by the GUI thread whose
// queued calls are drained by the Qt event loop (and by waitUntil() whenever
// the GUI thread waits for a worker).
#pragma once

#include "runtime/Dispatcher.h"

#include <QObject>
#include <atomic>

namespace vantelo {

class QtDispatcher final : public QueueDispatcher {
public:
    // Must be created on the GUI thread, after the QCoreApplication.
    QtDispatcher();
    ~QtDispatcher() override;

private:
    QObject* receiver_;
    std::atomic<bool> drainQueued_{false};
};

}  // namespace vantelo
