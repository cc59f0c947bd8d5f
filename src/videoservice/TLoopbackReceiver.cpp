/*
 * Waits on a local HTTP listener for the browser's redirect that ends a sign-in. Start opens the
 * listener and arms the time limit; Handle then gathers each connection's request until its
 * headers are complete and replies through Answer. A request with the right path and state settles
 * the attempt, recorded in m_done, and becomes CodeReceived or Failed, while a mismatched one gets
 * an error page and the listener stays open. Start must succeed before RedirectUri is used, since
 * the port is known only then.
 */
#include "TLoopbackReceiver.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace vantelo {

Q_DECLARE_LOGGING_CATEGORY(lcVideoService)

namespace {

constexpr qsizetype MaxRequest = 8 * 1024;
const char* const CallbackPath = "/callback";

QByteArray Page(const QByteArray& text)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillon Vantelo</title></head><body><p>" +
           text + "</p></body></html>";
}

}  // namespace

TLoopbackReceiver::TLoopbackReceiver(QObject* parent) : QObject(parent)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_done)
            return;
        Close();
        // The limit is shown in minutes with up to three significant digits, so an interval of
        // 90000 ms reads "1.5".
        emit Failed(QStringLiteral("The sign-in was not completed within %1 minutes.")
                        .arg(m_timeout.interval() / 60000.0, 0, 'g', 3));
    });
    connect(&m_server, &QTcpServer::newConnection, this, &TLoopbackReceiver::OnConnection);
}

TLoopbackReceiver::~TLoopbackReceiver() { Close(); }

bool TLoopbackReceiver::Start(quint16 port, const QString& expectedState, int timeoutMs, QString* error)
{
    Close();
    m_done = false;
    m_state = expectedState;
    // Port 0 lets the system pick a free port when the wanted one is taken, so the real port must
    // be read back from the server.
    if (!m_server.listen(QHostAddress::LocalHost, port) && !m_server.listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = QStringLiteral("Cannot listen for the sign-in answer: %1").arg(m_server.errorString());
        return false;
    }
    qCInfo(lcVideoService) << "sign-in listener on port" << m_server.serverPort();
    m_timeout.start(timeoutMs);
    return true;
}

void TLoopbackReceiver::Cancel()
{
    // Connections accepted earlier outlive the listener; with this set, Handle answers them 400
    // instead of taking their code.
    m_done = true;
    Close();
}

QString TLoopbackReceiver::RedirectUri() const
{
    // The port reads as 0 once the server is closed, so the address has to be fetched while
    // listening.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(CallbackPath));
}

void TLoopbackReceiver::Close()
{
    m_timeout.stop();
    m_server.close();
}

void TLoopbackReceiver::OnConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Handle(socket); });
        // A client that never finishes its request is dropped.
        QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
    }
}

void TLoopbackReceiver::Answer(QTcpSocket* socket, int status, const QByteArray& text)
{
    const QByteArray body = Page(text);
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

void TLoopbackReceiver::Handle(QTcpSocket* socket)
{
    // One answer per connection: bytes that arrive after it are read and thrown away.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    if (socket->bytesAvailable() > MaxRequest) {
        socket->setProperty("answered", true);
        Answer(socket, 400, "Request too large.");
        return;
    }
    if (!socket->canReadLine())
        return;
    // Peeking leaves the bytes in the buffer, so headers that arrive in several pieces are looked
    // at whole on the next readyRead.
    const QByteArray head = socket->peek(MaxRequest);
    if (!head.contains("\r\n\r\n") && !head.contains("\n\n"))
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> parts = socket->readLine(MaxRequest).trimmed().split(' ');
    socket->readAll();
    if (m_done || parts.size() != 3 || parts[0] != "GET") {
        Answer(socket, 400, "Bad request.");
        return;
    }
    // The request line holds only path and query; a fixed origin in front lets QUrl split them.
    const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + parts[1]);
    if (url.path() != QLatin1String(CallbackPath)) {
        Answer(socket, 404, "Not found.");
        return;
    }
    const QUrlQuery query(url);
    // The second test matters when no state was set: a request without a state would otherwise
    // equal it.
    if (query.queryItemValue("state", QUrl::FullyDecoded) != m_state || m_state.isEmpty()) {
        qCWarning(lcVideoService) << "sign-in answer with a wrong state refused";
        Answer(socket, 400, "This sign-in answer does not belong to the running sign-in.");
        return;
    }
    // Closing stops new connections only; this socket stays open for the page written below.
    m_done = true;
    Close();
    const QString code = query.queryItemValue("code", QUrl::FullyDecoded);
    if (code.isEmpty()) {
        // The service's error code is a fixed word such as access_denied.
        QString reason = query.queryItemValue("error", QUrl::FullyDecoded).left(64);
        reason.remove(QRegularExpression("[^A-Za-z0-9_.-]"));
        Answer(socket, 200, "The sign-in was not completed. You can close this page.");
        emit Failed(QStringLiteral("The sign-in was refused (%1).").arg(reason.isEmpty() ? "no code" : reason));
        return;
    }
    Answer(socket, 200, "Signed in to Quillon Vantelo. You can close this page.");
    emit CodeReceived(code);
}

}  // namespace vantelo
