// The sign-in's redirect listener: binds 127.0.0.1 only (the configured port,
// another free one when it is taken), takes the one request on its path that
// carries the expected state, answers the browser and closes. Requests on
// other paths or with another state are refused and it keeps waiting, until
// the time limit or Cancel.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace vantelo {

class TLoopbackReceiver : public QObject {
    Q_OBJECT
public:
    explicit TLoopbackReceiver(QObject* parent = nullptr);
    ~TLoopbackReceiver() override;

    // Starts listening; false (with `error`) when no port could be had.
    bool Start(quint16 port, const QString& expectedState, int timeoutMs, QString* error);
    void Cancel();
    bool Listening() const { return m_server.isListening(); }
    // http://127.0.0.1:PORT/callback
    QString RedirectUri() const;

signals:
    void CodeReceived(const QString& code);
    // The service refused, or time ran out. The text names no secret.
    void Failed(const QString& reason);

private:
    void OnConnection();
    void Handle(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, int status, const QByteArray& text);
    void Close();

    QTcpServer m_server;
    QTimer m_timeout;
    QString m_state;
    bool m_done = false;
};

}  // namespace vantelo
