// A screen-cast portal for the headless test session: owns
// org.freedesktop.portal.Desktop and answers org.freedesktop.portal.ScreenCast
// by forwarding to the compositor's own org.gnome.Mutter.ScreenCast, without a
// dialog. Every Start that no restore token covers counts as one question put
// to the user; the count is written to the file named by --questions.
//
//   test-screencast-portal --ready FILE --questions FILE [--connector Meta-0]
//
// Everything goes over one bus connection, which lives as long as the
// service: the compositor ends a cast when the connection that made it goes.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Travels over D-Bus as the structure (ii). QtDBus needs the two operators and a registration in
// main before it can carry the type.
struct CastSize {
    int w = 0, h = 0;
};
Q_DECLARE_METATYPE(CastSize)
QDBusArgument& operator<<(QDBusArgument& a, const CastSize& s)
{
    a.beginStructure();
    a << s.w << s.h;
    a.endStructure();
    return a;
}
// Must read the fields in the order the other operator writes them, since a D-Bus structure has no
// field names.
const QDBusArgument& operator>>(const QDBusArgument& a, CastSize& s)
{
    a.beginStructure();
    a >> s.w >> s.h;
    a.endStructure();
    return a;
}

// One entry of the "streams" result, (ua{sv}) on the bus: the PipeWire node and what is known
// about it.
struct CastStream {
    uint node = 0;
    QVariantMap props;
};
Q_DECLARE_METATYPE(CastStream)
QDBusArgument& operator<<(QDBusArgument& a, const CastStream& s)
{
    a.beginStructure();
    a << s.node << s.props;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, CastStream& s)
{
    a.beginStructure();
    a >> s.node >> s.props;
    a.endStructure();
    return a;
}

namespace {

// main registers the portal for this path and all below it, so calls on session and request paths
// arrive at the same object.
const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
// Serves as the compositor's bus name and as its interface name, and with ".Session" or ".Stream"
// added as the names of the other two interfaces.
const QString kMutter = QStringLiteral("org.gnome.Mutter.ScreenCast");

// Lives in sessions_ from CreateSession until the session is closed or its client leaves the bus.
// The defaults match those SelectSources uses for options that are not given.
struct Session {
    QString client;       // the caller's unique name
    QString mutterPath;   // the compositor's session
    // A bit mask: 1 for monitors, 2 for windows.
    uint types = 1;
    uint cursor = 1;
    // Anything but 0 makes a successful Start hand out a restore token.
    uint persist = 0;
    // Set when SelectSources was given a known token; Start then counts no question.
    bool restored = false;
    // Set by the first Start. A second one is refused, and OpenRemote works only after it.
    bool started = false;
};

class Portal;

// Answers one Start once the compositor names the stream's node.
class StreamWaiter : public QObject {
    Q_OBJECT
public:
    // Takes the session's values as copies, because the session can be erased before the
    // compositor names the node.
    StreamWaiter(Portal* portal, QString request, QString stream, uint types, uint persist)
        : portal_(portal), request_(std::move(request)), stream_(std::move(stream)), types_(types),
          persist_(persist)
    {
    }
public slots:
    // Node 0 stands for failure. It is a slot because the bus signal is connected to it by its
    // signature.
    void Added(uint node);

private:
    Portal* portal_;
    QString request_, stream_;
    uint types_, persist_;
    // The signal, the timeout and a failed start can each call Added; only the first call answers
    // the request.
    bool done_ = false;
};


// Receives each call as a raw message and sends the replies itself. CreateSession, SelectSources
// and Start reply at once with a request path, and the outcome follows as a Response signal on
// that path. The calls to the compositor block, so one message is handled at a time.
class Portal : public QDBusVirtualObject {
    friend class StreamWaiter;

public:
    Portal(QDBusConnection bus, QString questionsFile, QString connector)
        : bus_(bus), questionsFile_(std::move(questionsFile)), connector_(std::move(connector)),
          watcher_(this)
    {
        watcher_.setConnection(bus_);
        watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        // A client that goes away without closing its sessions would leave casts running in the
        // compositor. erase gives the next entry, so the iterator is advanced only when nothing
        // was erased.
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, [this](const QString& name) {
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                if (it->client == name) {
                    StopMutter(it->mutterPath);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        });
        // Writes the 0, so that a reader finds a count even before the first Start.
        WriteQuestions();
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override
    {
        const QString iface = m.interface(), member = m.member();
        if (iface == QStringLiteral("org.freedesktop.DBus.Properties"))
            return Properties(m);
        if (iface == QStringLiteral("org.freedesktop.portal.Session") && member == QStringLiteral("Close")) {
            // A session is closed by a call on its own path, which is also its key in the map. An
            // unknown path gets a reply too, so closing twice does no harm.
            auto it = sessions_.find(m.path());
            if (it != sessions_.end()) {
                StopMutter(it->mutterPath);
                sessions_.erase(it);
            }
            bus_.send(m.createReply());
            return true;
        }
        // There is no dialog to dismiss, so the call is only acknowledged.
        if (iface == QStringLiteral("org.freedesktop.portal.Request") && member == QStringLiteral("Close")) {
            bus_.send(m.createReply());
            return true;
        }
        // Returning false tells QtDBus that the message was not handled here.
        if (iface != kScreenCast || m.path() != kRoot)
            return false;
        if (member == QStringLiteral("CreateSession"))
            return CreateSession(m);
        if (member == QStringLiteral("SelectSources"))
            return SelectSources(m);
        if (member == QStringLiteral("Start"))
            return Start(m);
        if (member == QStringLiteral("OpenPipeWireRemote"))
            return OpenRemote(m);
        bus_.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

private:
    bool Properties(const QDBusMessage& m)
    {
        // Both masks are 1 | 2: monitors and windows as sources, a hidden or an embedded cursor.
        // The u suffix matters, because a plain int would go out as a signed D-Bus integer.
        const QVariantMap all{{QStringLiteral("version"), 4u},
                              {QStringLiteral("AvailableSourceTypes"), 3u},
                              {QStringLiteral("AvailableCursorModes"), 3u}};
        if (m.member() == QStringLiteral("GetAll")) {
            bus_.send(m.createReply(QVariant::fromValue(all)));
            return true;
        }
        // Argument 0 is the interface, 1 the property. value() gives an empty variant for a
        // missing argument, so a short call ends in the error reply below.
        const QString name = m.arguments().value(1).toString();
        if (m.member() != QStringLiteral("Get") || !all.contains(name)) {
            bus_.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), name));
            return true;
        }
        // Get has to return a variant; without the QDBusVariant the bare number would be sent.
        bus_.send(m.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
        return true;
    }

    // Builds the path the client can work out by itself and listen on before it calls: the sender
    // ":1.42" with the token "abc" gives ".../request/1_42/abc". Without a token the running
    // number is used, as in "t1". The number goes up either way, because the default is built on
    // each call.
    QString RequestPath(const QDBusMessage& m, const QVariantMap& options)
    {
        QString sender = m.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return kRoot + QStringLiteral("/request/") + sender + QLatin1Char('/') +
               options.value(QStringLiteral("handle_token"), QStringLiteral("t%1").arg(++requests_)).toString();
    }

    // Code 0 means success; 2 is used here for each failure. The code must stay a uint, as the
    // signal's signature is ua{sv}.
    void Respond(const QString& request, uint code, const QVariantMap& results)
    {
        QDBusMessage s = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                    QStringLiteral("Response"));
        s << code << results;
        bus_.send(s);
    }

    // A map arrives as a packed QDBusArgument, which qdbus_cast opens. A missing argument gives an
    // empty map, and the callers' defaults apply.
    static QVariantMap Options(const QDBusMessage& m, int index)
    {
        return qdbus_cast<QVariantMap>(m.arguments().value(index));
    }

    bool CreateSession(const QDBusMessage& m)
    {
        const QVariantMap options = Options(m, 0);
        const QString request = RequestPath(m, options);
        QString sender = m.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = kRoot + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                               options.value(QStringLiteral("session_handle_token"), QStringLiteral("s")).toString();
        // The reply goes out before the compositor is asked, so the client has the request path
        // before the Response on it.
        bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage c = QDBusMessage::createMethodCall(kMutter, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                                        kMutter, QStringLiteral("CreateSession"));
        c << QVariantMap();
        const QDBusMessage r = bus_.call(c, QDBus::Block, 10000);
        if (r.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "test portal: the compositor refused a session: %s\n", qPrintable(r.errorMessage()));
            Respond(request, 2, {});
            return true;
        }
        Session s;
        // The unique name, since that is what the watcher reports when the client leaves.
        s.client = m.service();
        s.mutterPath = r.arguments().value(0).value<QDBusObjectPath>().path();
        sessions_.insert(handle, s);
        watcher_.addWatchedService(m.service());
        Respond(request, 0, {{QStringLiteral("session_handle"), handle}});
        return true;
    }

    bool SelectSources(const QDBusMessage& m)
    {
        const QString handle = m.arguments().value(0).value<QDBusObjectPath>().path();
        const QVariantMap options = Options(m, 1);
        const QString request = RequestPath(m, options);
        bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        auto it = sessions_.find(handle);
        // The call has already been answered with a request path, so the failure can only be told
        // through the Response.
        if (it == sessions_.end()) {
            Respond(request, 2, {});
            return true;
        }
        it->types = options.value(QStringLiteral("types"), 1u).toUInt();
        it->cursor = options.value(QStringLiteral("cursor_mode"), 1u).toUInt();
        it->persist = options.value(QStringLiteral("persist_mode"), 0u).toUInt();
        // A token is good once; the choice it keeps comes back with it.
        const QString token = options.value(QStringLiteral("restore_token")).toString();
        // The kept types replace the ones asked for: a token stored with 1 gives 1 even if the
        // client now asks for 3. Tokens live in memory only, so one from an earlier run of this
        // service is unknown and leads to a question, not an error.
        if (!token.isEmpty() && tokens_.contains(token)) {
            it->types = tokens_.take(token);
            it->restored = true;
        }
        Respond(request, 0, {});
        return true;
    }

    bool Start(const QDBusMessage& m)
    {
        const QString handle = m.arguments().value(0).value<QDBusObjectPath>().path();
        // The options come third here, after the session and the parent window.
        const QVariantMap options = Options(m, 2);
        const QString request = RequestPath(m, options);
        bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        auto it = sessions_.find(handle);
        if (it == sessions_.end() || it->started) {
            Respond(request, 2, {});
            return true;
        }
        // Set before the compositor is asked, so after a failed Start the client needs a new
        // session.
        it->started = true;
        if (!it->restored) {
            ++questions_;  // the user would have been asked here
            WriteQuestions();
        }
        // The portal's cursor modes (1 hidden, 2 embedded, 4 metadata) in the compositor's terms.
        const uint cursor = it->cursor == 2 ? 1u : it->cursor == 4 ? 2u : 0u;
        // Monitors win when both bits are set: types 3 records the monitor, and only a mask
        // without bit 1 records a window.
        QDBusMessage rec =
            (it->types & 1u)
                ? QDBusMessage::createMethodCall(kMutter, it->mutterPath, kMutter + QStringLiteral(".Session"),
                                                 QStringLiteral("RecordMonitor"))
                : QDBusMessage::createMethodCall(kMutter, it->mutterPath, kMutter + QStringLiteral(".Session"),
                                                 QStringLiteral("RecordWindow"));
        // RecordMonitor takes the connector ahead of the properties, RecordWindow the properties
        // alone.
        if (it->types & 1u)
            rec << connector_;
        rec << QVariantMap{{QStringLiteral("cursor-mode"), cursor}};
        const QDBusMessage r = bus_.call(rec, QDBus::Block, 10000);
        if (r.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "test portal: the compositor cannot record: %s\n", qPrintable(r.errorMessage()));
            Respond(request, 2, {});
            return true;
        }
        const QString stream = r.arguments().value(0).value<QDBusObjectPath>().path();
        // The waiter has to be connected before the session is started below, or the signal that
        // names the node could be missed. It has no parent and deletes itself after its first
        // call.
        auto* waiter = new StreamWaiter(this, request, stream, it->types, it->persist);
        bus_.connect(kMutter, stream, kMutter + QStringLiteral(".Stream"), QStringLiteral("PipeWireStreamAdded"),
                     waiter, SLOT(Added(uint)));
        // The waiter is also the timer's context, so the timer dies with it and cannot call a
        // deleted object.
        QTimer::singleShot(10000, waiter, [waiter] { waiter->Added(0); });
        const QDBusMessage started = bus_.call(
            QDBusMessage::createMethodCall(kMutter, it->mutterPath, kMutter + QStringLiteral(".Session"),
                                           QStringLiteral("Start")),
            QDBus::Block, 10000);
        if (started.type() != QDBusMessage::ReplyMessage)
            waiter->Added(0);
        return true;
    }

    bool OpenRemote(const QDBusMessage& m)
    {
        const QString handle = m.arguments().value(0).value<QDBusObjectPath>().path();
        // contains() is asked first because operator[] would insert an empty session for an
        // unknown handle.
        if (!sessions_.contains(handle) || !sessions_[handle].started) {
            bus_.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                         QStringLiteral("the session is not started")));
            return true;
        }
        // A connection of its own to the PipeWire daemon, as the desktop's portal gives.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/pipewire-0";
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.constData());
        // connect is tried only on a valid socket, and the error path closes only a socket that
        // was opened.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
            if (fd >= 0)
                ::close(fd);
            bus_.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                         QStringLiteral("no PipeWire daemon")));
            return true;
        }
        QDBusUnixFileDescriptor out(fd);  // keeps a copy
        ::close(fd);
        bus_.send(m.createReply(QVariant::fromValue(out)));
        return true;
    }

    // The reply is not looked at, as the compositor may have ended the session already.
    void StopMutter(const QString& path)
    {
        bus_.call(QDBusMessage::createMethodCall(kMutter, path, kMutter + QStringLiteral(".Session"),
                                                 QStringLiteral("Stop")),
                  QDBus::Block, 5000);
    }

    void WriteQuestions()
    {
        if (questionsFile_.isEmpty())
            return;
        // Written beside the target and then renamed over it, so a reader sees the old count or
        // the new one but no half-written file.
        QFile f(questionsFile_ + QStringLiteral(".new"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(questions_) + "\n");
            f.close();
            ::rename(qPrintable(questionsFile_ + QStringLiteral(".new")), qPrintable(questionsFile_));
        }
    }

private:
    QDBusConnection bus_;
    QString questionsFile_;
    QString connector_;
    QDBusServiceWatcher watcher_;
    QMap<QString, Session> sessions_;
    QMap<QString, uint> tokens_;  // restore token → the source types chosen
    int questions_ = 0;
    // Numbers the request paths of clients that give no handle_token.
    int requests_ = 0;
};

void StreamWaiter::Added(uint node)
{
    if (done_)
        return;
    done_ = true;
    // Not a plain delete, since this can run inside the waiter's own signal delivery or timer, and
    // Start still holds the pointer.
    deleteLater();
    if (!node) {
        portal_->Respond(request_, 2, {});
        return;
    }
    // Names one source type, chosen by the same test as in Start, so that it matches what was
    // recorded.
    QVariantMap props{{QStringLiteral("source_type"), types_ & 1u ? 1u : 2u}};
    // The size is an extra: if this call fails, the stream is still reported, only without it.
    QDBusMessage get = QDBusMessage::createMethodCall(kMutter, stream_,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kMutter + QStringLiteral(".Stream") << QStringLiteral("Parameters");
    const QDBusMessage r = portal_->bus_.call(get, QDBus::Block, 5000);
    if (r.type() == QDBusMessage::ReplyMessage) {
        // The reply is a variant that holds a map, so it is unwrapped twice. The size inside is
        // read into a CastSize so that it can be written out again as a structure.
        const QVariantMap params =
            qdbus_cast<QVariantMap>(r.arguments().value(0).value<QDBusVariant>().variant());
        if (params.contains(QStringLiteral("size")))
            props.insert(QStringLiteral("size"),
                         QVariant::fromValue(qdbus_cast<CastSize>(params.value(QStringLiteral("size")))));
    }
    QVariantMap results{
        {QStringLiteral("streams"), QVariant::fromValue(QList<CastStream>{{node, props}})}};
    // A restored session gets a new token as well, because its old one was used up in
    // SelectSources.
    if (persist_) {
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        portal_->tokens_.insert(token, types_);
        results.insert(QStringLiteral("restore_token"), token);
        results.insert(QStringLiteral("persist_mode"), persist_);
    }
    portal_->Respond(request_, 0, results);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Has to happen before the first message with these types is built; the list needs its own
    // registration.
    qDBusRegisterMetaType<CastSize>();
    qDBusRegisterMetaType<CastStream>();
    qDBusRegisterMetaType<QList<CastStream>>();
    QString ready, questions, connector = QStringLiteral("Meta-0");
    const QStringList args = app.arguments();
    // Options are read in pairs: an unknown one is skipped with its value, and a last one without
    // a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--ready"))
            ready = args[i + 1];
        else if (args[i] == QStringLiteral("--questions"))
            questions = args[i + 1];
        else if (args[i] == QStringLiteral("--connector"))
            connector = args[i + 1];
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "test portal: no session bus\n");
        return 1;
    }
    Portal portal(bus, questions, connector);
    // The object is registered before the name is taken, so a client that waits for the name finds
    // the portal already there.
    if (!bus.registerVirtualObject(kRoot, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "test portal: cannot own org.freedesktop.portal.Desktop: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // Opening the file creates it, empty. This comes after the name is owned, so whoever waits for
    // the file can start clients right away.
    if (!ready.isEmpty()) {
        QFile f(ready);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
    }
    return app.exec();
}

#include "TestScreenCastPortal.moc"
