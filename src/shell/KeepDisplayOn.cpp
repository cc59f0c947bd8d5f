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
    // An answer still on its way gives its inhibit back when it comes.
    state_->requested = false;
    Release(*state_);
}

void KeepDisplayOn::Set(bool on)
{
    if (on == state_->requested)
        return;
    state_->requested = on;
    if (!available_)
        return;
    if (!on) {
        Release(*state_);
        return;
    }
    // Asynchronous: a slow desktop never holds up the window.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("Quillon Vantelo") << QStringLiteral("Playing media");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [state = state_](QDBusPendingCallWatcher* w) {
                         QDBusPendingReply<uint32_t> reply = *w;
                         w->deleteLater();
                         if (reply.isError())
                             return;
                         // One inhibit is held at most: an answer that comes when it is no
                         // longer wanted, or when an earlier one already holds it, is given
                         // back at once.
                         if (!state->requested || state->cookie)
                             UnInhibit(reply.value());
                         else
                             state->cookie = reply.value();
                     });
}

void KeepDisplayOn::Release(State& state)
{
    if (!state.cookie)
        return;
    UnInhibit(state.cookie);
    state.cookie = 0;
}

void KeepDisplayOn::UnInhibit(uint32_t cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

}  // namespace vantelo
