// A stand-in for the video service on 127.0.0.1: the sign-in pages (with
// PKCE), the token endpoint, the Data API calls the client makes and the
// resumable upload, as a small HTTP/1.1 server. It checks bearer tokens and
// the PKCE verifier, hashes the uploaded bytes as they arrive, and can drop
// the upload connection, refuse a refresh token, answer with a quota error
// or send the client elsewhere.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QVector>
#include <memory>

class QTcpSocket;

namespace vantelo::test {

class TMockVideoService : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray Method;
        QString Path;
        QString Query;
        QMap<QByteArray, QByteArray> Headers;  // lower-case names
        QByteArray Body;                        // not for upload data
    };
    struct Video {
        QString Id, Title, Description, Published;
    };

    explicit TMockVideoService(QObject* parent = nullptr);
    ~TMockVideoService() override;
    bool Start();
    QUrl Base() const;
    quint16 Port() const;

    // Settings.
    QString ClientId = QStringLiteral("mock-client.apps");
    QString ClientSecret = QStringLiteral("mock-secret");
    QString WrongState;            // sent back instead of the real state when set
    bool RefuseRefresh = false;    // answer invalid_grant to refresh tokens
    int AccessLifetime = 3600;     // expires_in of new access tokens
    QString QuotaPath;             // API path answered with 403 quotaExceeded
    QUrl SessionBase;              // where upload sessions live (default: here)
    QUrl RedirectApiTo;            // API calls are answered 307 to this origin
    QVector<qint64> DropAt;        // upload bytes after which the connection is cut
    QString GarbagePath;           // API path answered 200 with broken JSON
    QString HugePath;              // API path answered 200 with 2 MiB of JSON
    QByteArray Thumbnail;          // served at /thumb/<id>.jpg
    qint64 HugeThumbnail = 0;      // bytes of a thumbnail sent without a length
    QVector<Video> Videos;
    QHash<QString, QString> Ratings;

    // What happened.
    QVector<Request> Requests;
    QStringList IssuedAccess, IssuedRefresh, IssuedCodes;
    int StatusQueries = 0;
    int QuotaHits = 0;
    int UploadConnectionsCut = 0;
    QByteArray UploadedSha256;     // hex, of the finished upload
    qint64 UploadedBytes = 0;
    int LastMaxResults = -1;

    // Requests to `path` (exact) so far.
    QVector<Request> RequestsTo(const QString& path) const;
    // Every secret it handed out (for leak checks).
    QStringList Secrets() const;

private:
    struct Session {
        qint64 Total = 0;
        qint64 Received = 0;
        QString Title, Description;
        std::unique_ptr<QCryptographicHash> Hash;
        QString VideoId;
    };
    struct Conn;
    void OnConnection();
    void OnReadable(QTcpSocket* socket);
    bool HandleHead(QTcpSocket* socket, Conn& c);
    void Finish(QTcpSocket* socket, Conn& c);
    void Respond(QTcpSocket* socket, int status, const QByteArray& body,
                 const QList<QPair<QByteArray, QByteArray>>& headers = {},
                 const QByteArray& type = "application/json");
    void Api(QTcpSocket* socket, const Request& r);
    void Token(QTcpSocket* socket, const Request& r);
    void Auth(QTcpSocket* socket, const Request& r);
    bool Bearer(const Request& r) const;
    QByteArray VideoJson(const Video& v) const;

    QTcpServer m_server;
    QHash<QTcpSocket*, std::shared_ptr<Conn>> m_conns;
    QHash<QString, QPair<QString, QString>> m_codes;  // code -> (challenge, redirect_uri)
    QHash<QString, std::shared_ptr<Session>> m_sessions;
    int m_counter = 0;
};

}  // namespace vantelo::test
