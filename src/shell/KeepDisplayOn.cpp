#include "shell/KeepDisplayOn.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vantelo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
}  // namespace

KeepDisplayOn::KeepDisplayOn(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    available_ = bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

KeepDisplayOn::~KeepDisplayOn()
{
    Release();
}

void KeepDisplayOn::Set(bool on)
{
    if (on == requested_)
        return;
    requested_ = on;
    if (!available_)
        return;
    if (!on) {
        Release();
        return;
    }
    // Asynchronous: a slow desktop never holds up the window.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("Quillon Vantelo") << QStringLiteral("Playing media");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    ++pending_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        --pending_;
        QDBusPendingReply<uint32_t> reply = *w;
        w->deleteLater();
        if (reply.isError())
            return;
        cookie_ = reply.value();
        if (!requested_)  // given back while the answer was on its way
            Release();
    });
}

void KeepDisplayOn::Release()
{
    if (!cookie_)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << cookie_;
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    cookie_ = 0;
}

}  // namespace vantelo
