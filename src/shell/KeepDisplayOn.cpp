#include "KeepDisplayOn.h"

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
        // One inhibit is held at most: an answer that comes when it is no longer
        // wanted, or when an earlier one already holds it, is given back at once.
        if (!requested_ || cookie_)
            UnInhibit(reply.value());
        else
            cookie_ = reply.value();
    });
}

void KeepDisplayOn::Release()
{
    if (!cookie_)
        return;
    UnInhibit(cookie_);
    cookie_ = 0;
}

void KeepDisplayOn::UnInhibit(uint32_t cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

}  // namespace vantelo
