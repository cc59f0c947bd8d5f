#include "QtDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vantelo {

QtDispatcher::QtDispatcher() : receiver_(new QObject)
{
    setWakeup([this] {
        // One pending drain event is enough however many calls arrive.
        if (drainQueued_.exchange(true))
            return;
        QMetaObject::invokeMethod(
            receiver_,
            [this] {
                drainQueued_ = false;
                drain();
            },
            Qt::QueuedConnection);
    });
}

QtDispatcher::~QtDispatcher()
{
    drain();
    delete receiver_;
}

}  // namespace vantelo
