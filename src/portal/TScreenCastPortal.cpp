/*
 * Holds the D-Bus conversation that opens a screen cast, blocking the calling thread throughout.
 * OpenScreenCast drives it: Property tells what the portal offers, then Ask sends CreateSession,
 * SelectSources and Start in that order, the last two naming the session handle returned by the
 * first. The streams and restore token come from Start's results, and a final direct call yields
 * the PipeWire descriptor. The session object exists before the first request, so a throw at a
 * later step destroys it, which closes the portal's session.
 */
#include "portal/TScreenCastPortal.h"

#include "portal/PortalResponse.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace vantelo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The process id and an atomic counter keep tokens distinct, also between threads: process 4321
// gets vantelo_4321_1, then vantelo_4321_2. Letters, digits and underscores are all an object path
// element may hold, and RequestPath uses the token as one.
QString NewToken()
{
    static std::atomic<int> n{0};
    return QStringLiteral("vantelo_%1_%2").arg(::getpid()).arg(++n);
}

QDBusConnection Bus()
{
    if (!QCoreApplication::instance())
        throw EPortalError("The screen-cast portal needs the program's event loop");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw EPortalError("No session bus: the screen-cast portal cannot be reached");
    return bus;
}

// Waits up to 10 s for one property of the screen-cast interface. Failure gives an invalid
// QVariant, whose toUInt() is 0, so a caller that passes no `why` reads a failed query as nothing
// offered.
QVariant Property(const QDBusConnection& bus, const QString& name, QString* why)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << kScreenCast << name;
    const QDBusMessage r = bus.call(m, QDBus::Block, 10000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        if (why)
            *why = r.errorMessage();
        return {};
    }
    // Properties.Get wraps its value in a D-Bus variant, hence the second unwrapping.
    return r.arguments().first().value<QDBusVariant>().variant();
}

// The Request object the portal will answer on, for a call made with `token`.
QString RequestPath(const QDBusConnection& bus, const QString& token)
{
    // The portal derives the path from the caller's unique bus name: ":1.42" loses its colon and
    // becomes "1_42", giving /org/freedesktop/portal/desktop/request/1_42/ followed by the token.
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Calls a portal method whose answer comes as a Response signal; returns its results.
QVariantMap Ask(QDBusConnection& bus, const QString& method, QList<QVariant> args, QVariantMap options,
                int timeoutMs, const char* what)
{
    const QString token = NewToken();
    // The portal names its Request after this token, which is what makes the path predictable
    // before the call is sent.
    options.insert(QStringLiteral("handle_token"), token);
    args << options;
    TPortalResponse response;
    QString path = RequestPath(bus, token);
    bus.connect(kService, path, kRequest, QStringLiteral("Response"), &response,
                SLOT(OnResponse(uint, QVariantMap)));
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    m.setArguments(args);
    const QDBusMessage r = bus.call(m, QDBus::Block, 30000);
    if (r.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &response,
                       SLOT(OnResponse(uint, QVariantMap)));
        throw EPortalError(QStringLiteral("The screen-cast portal refused %1: %2")
                               .arg(QLatin1String(what), r.errorMessage())
                               .toStdString());
    }
    // An older portal names the request itself.
    const QString given = r.arguments().isEmpty() ? QString() : r.arguments().first().value<QDBusObjectPath>().path();
    // The subscription moves to the path the portal reported. `path` is updated with it, because
    // the later disconnect and the Close call must address the same request.
    if (!given.isEmpty() && given != path) {
        bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &response,
                       SLOT(OnResponse(uint, QVariantMap)));
        path = given;
        bus.connect(kService, path, kRequest, QStringLiteral("Response"), &response,
                    SLOT(OnResponse(uint, QVariantMap)));
    }
    // OnResponse sets the answered flag and emits Answer, which ends the loop; the timer ends it
    // otherwise. The flag is tested again after connecting, since an Answer emitted earlier cannot
    // quit this loop and the wait would then last the whole timeout.
    if (!response.Answered()) {
        QEventLoop loop;
        QObject::connect(&response, &TPortalResponse::Answer, &loop, &QEventLoop::quit);
        // With the loop as its context object, the timer is dropped when the loop is destroyed and
        // cannot fire into a dead object.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!response.Answered())
            loop.exec();
    }
    bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &response,
                   SLOT(OnResponse(uint, QVariantMap)));
    if (!response.Answered()) {
        // The dialog may still be open: the request is withdrawn.
        bus.call(QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close")), QDBus::Block,
                 2000);
        throw EPortalError(QStringLiteral("The screen-cast portal did not answer (%1)").arg(QLatin1String(what)).toStdString());
    }
    // Code 1 means the user cancelled, 0 is success, and any other value is reported as a general
    // failure naming the step.
    if (response.Code() == 1)
        throw EPortalError("Screen recording was not allowed.");
    if (response.Code() != 0)
        throw EPortalError(
            QStringLiteral("The screen-cast portal could not %1").arg(QLatin1String(what)).toStdString());
    return response.Results();
}

// Expects an array of structures, each a node id followed by a property map. Any other shape gives
// an empty list, which OpenScreenCast turns into an error.
std::vector<TCastStream> ParseStreams(const QVariant& v)
{
    std::vector<TCastStream> out;
    if (!v.canConvert<QDBusArgument>())
        return out;
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType)
        return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        TCastStream s;
        QVariantMap props;
        // Extraction moves a read cursor, so the fields must be read in their D-Bus order between
        // the begin and end calls.
        arg.beginStructure();
        arg >> s.Node >> props;
        arg.endStructure();
        // The size is optional: without a two-integer structure here, Width and Height stay 0.
        const QVariant size = props.value(QStringLiteral("size"));
        if (size.canConvert<QDBusArgument>()) {
            const QDBusArgument sa = size.value<QDBusArgument>();
            if (sa.currentType() == QDBusArgument::StructureType) {
                sa.beginStructure();
                sa >> s.Width >> s.Height;
                sa.endStructure();
            }
        }
        out.push_back(s);
    }
    arg.endArray();
    return out;
}

}  // namespace

bool IsWaylandSession()
{
    // A variable that is set but empty counts as not Wayland.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

bool ScreenCastOffered(TScreenCastOffer& offer, QString* why)
{
    // Reset first, so a false return leaves no values from an earlier query.
    offer = {};
    try {
        QDBusConnection bus = Bus();
        const QVariant version = Property(bus, QStringLiteral("version"), why);
        if (!version.isValid())
            return false;
        offer.Version = version.toUInt();
        // If this query fails the result is still true, with both sources false: the portal
        // answered, but offers nothing known.
        const uint types = Property(bus, QStringLiteral("AvailableSourceTypes"), nullptr).toUInt();
        // The types are a bit mask, so a value of 3 sets both Monitor and Window.
        offer.Monitor = types & 1u;
        offer.Window = types & 2u;
        return true;
    } catch (const EPortalError& e) {
        if (why)
            *why = QString::fromUtf8(e.what());
        return false;
    }
}

TScreenCastSession::~TScreenCastSession()
{
    // The descriptor is closed here only if TakeFd has not handed it over.
    Close();
    if (fd_ >= 0)
        ::close(fd_);
}

int TScreenCastSession::TakeFd()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TScreenCastSession::Close()
{
    // An empty handle means never opened or already closed, so repeated calls do nothing. Without
    // an application object no D-Bus call is attempted, which matters for a session destroyed late
    // in shutdown. The descriptor stays open either way.
    if (handle_.isEmpty() || !QCoreApplication::instance())
        return;
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kService, handle_, QStringLiteral("org.freedesktop.portal.Session"),
                                       QStringLiteral("Close")),
        QDBus::Block, 5000);
    handle_.clear();
}

std::unique_ptr<TScreenCastSession> OpenScreenCast(const TScreenCastChoice& choice)
{
    QDBusConnection bus = Bus();
    QString why;
    const QVariant version = Property(bus, QStringLiteral("version"), &why);
    if (!version.isValid())
        throw EPortalError(
            QStringLiteral("No screen-cast portal answers on the session bus (%1)").arg(why).toStdString());
    const uint types = Property(bus, QStringLiteral("AvailableSourceTypes"), nullptr).toUInt();
    const uint cursors = Property(bus, QStringLiteral("AvailableCursorModes"), nullptr).toUInt();
    const uint wanted = choice.Source == TCastSource::Window ? 2u : 1u;
    if (!(types & wanted))
        throw EPortalError(choice.Source == TCastSource::Window ? "The desktop cannot record a single window."
                                                                 : "The desktop cannot record the screen.");

    // The constructor is private and open to this friend function only, so std::make_unique could
    // not call it.
    std::unique_ptr<TScreenCastSession> session(new TScreenCastSession());
    // Two tokens travel in this call: this one names the session, while the handle_token added by
    // Ask names the request. TimeoutMs limits each of the three requests separately, so the
    // default 120000 allows two minutes per step.
    QVariantMap created = Ask(bus, QStringLiteral("CreateSession"), {},
                              {{QStringLiteral("session_handle_token"), NewToken()}}, choice.TimeoutMs,
                              "open a session");
    session->handle_ = created.value(QStringLiteral("session_handle")).toString();
    if (session->handle_.isEmpty())
        throw EPortalError("The screen-cast portal gave no session");
    const QDBusObjectPath handle(session->handle_);

    QVariantMap select{{QStringLiteral("types"), wanted}, {QStringLiteral("multiple"), false}};
    const uint cursor = choice.ShowCursor ? 2u : 1u;  // embedded / hidden
    // A cursor mode is sent only when the portal lists it; otherwise the portal's default applies.
    if (cursors & cursor)
        select.insert(QStringLiteral("cursor_mode"), cursor);
    // Both persist_mode and restore_token came with version 4 of the interface, so older portals
    // are not sent them.
    if (version.toUInt() >= 4) {
        select.insert(QStringLiteral("persist_mode"), 2u);  // until the user revokes it
        if (!choice.RestoreToken.isEmpty())
            select.insert(QStringLiteral("restore_token"), choice.RestoreToken);
    }
    Ask(bus, QStringLiteral("SelectSources"), {QVariant::fromValue(handle)}, select, choice.TimeoutMs,
        "choose what to record");
    const QVariantMap started = Ask(bus, QStringLiteral("Start"), {QVariant::fromValue(handle), QString()}, {},
                                    choice.TimeoutMs, "start the recording");
    session->streams_ = ParseStreams(started.value(QStringLiteral("streams")));
    session->token_ = started.value(QStringLiteral("restore_token")).toString();
    if (session->streams_.empty())
        throw EPortalError("The screen-cast portal gave no stream to record");

    // This method replies directly with the descriptor instead of through a Request, so it
    // bypasses Ask.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    m << QVariant::fromValue(handle) << QVariantMap();
    const QDBusMessage r = bus.call(m, QDBus::Block, 30000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        throw EPortalError(
            QStringLiteral("The screen-cast portal gave no PipeWire connection: %1").arg(r.errorMessage()).toStdString());
    // The duplicate made below gets the lowest free number from 3 up, clear of the standard
    // streams, and is closed on exec so that child programs do not inherit it.
    const QDBusUnixFileDescriptor fd = r.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid())
        throw EPortalError("The screen-cast portal gave no PipeWire connection");
    // The descriptor object closes its own copy.
    session->fd_ = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (session->fd_ < 0)
        throw EPortalError("The PipeWire connection could not be kept");
    return session;
}

}  // namespace vantelo
