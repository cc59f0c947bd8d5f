// The video-service client: sign-in in the system browser (OAuth 2.0
// authorization code with PKCE S256 and a checked state, redirect to a
// loopback listener), token refresh, the account's uploads page by page,
// ratings, update, delete and the resumable upload (TResumableUpload).
//
// Every address must be https (plain http only to loopback); requests that
// carry a token or secret never follow a redirect to another origin; answers
// are read with size limits and checked before use. Tokens, codes and the
// Authorization header never reach the log or an error text.
//
// UI thread (any one thread with an event loop).
#pragma once

#include "TTokenStore.h"
#include "VideoServiceConfig.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVector>
#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace vantelo {

class TLoopbackReceiver;
class TResumableUpload;

struct TVideo {
    QString Id;
    QString Title;
    QString Description;
    QDateTime Published;
    QString Link;
    QUrl ThumbnailUrl;
};

// The rating combo's rows, in order.
enum class TRating { Dislike = 0, Like = 1, None = 2, Unspecified = 3 };
QString RatingName(TRating rating);
// -1 for a name the service did not document.
int RatingIndex(const QString& name);

// One finished request.
struct TServiceResponse {
    int Status = 0;
    QByteArray Body;
    QString Error;       // empty: the exchange itself worked (any status)
    bool Dropped = false;  // the connection failed or broke before an answer
    QUrl Location;       // the Location header, resolved
    QByteArray Range;    // the Range header
};

struct TServiceRequest {
    QByteArray Verb = "GET";
    QUrl Url;
    QByteArray ContentType;
    QByteArray Body;
    QIODevice* Device = nullptr;  // streamed body (not owned); its size is sent
    QList<QPair<QByteArray, QByteArray>> Headers;
    bool Authorized = true;       // carries the bearer token
    qint64 MaxAnswer = 1024 * 1024;
    std::function<void(qint64 sent, qint64 total)> OnUploadProgress;
};

class TVideoServiceClient : public QObject {
    Q_OBJECT
public:
    explicit TVideoServiceClient(TVideoServiceConfig config, QObject* parent = nullptr);
    ~TVideoServiceClient() override;

    const TVideoServiceConfig& Config() const { return m_config; }
    // The application key (client identifier) and secret.
    void SetApplicationKey(const QString& clientId, const QString& secret);
    bool HasApplicationKey() const { return !m_config.ClientId.trimmed().isEmpty(); }
    // Checks the configured addresses; false with the reason.
    bool CheckAddresses(QString* error) const;

    // Tokens from youtube.ini.
    bool LoadTokens(QString* error = nullptr);
    bool TokensValid() const { return m_tokens.AccessValid(); }
    bool HasRefreshToken() const { return !m_tokens.RefreshToken.isEmpty(); }
    // Gets a new access token with the refresh token. `done` gets "" on
    // success; a refused refresh token (invalid_grant) is removed and
    // SignInRequired raised.
    void RefreshAccess(std::function<void(const QString& error)> done);
    // Starts the interactive sign-in: returns the address to open in the
    // browser (empty, with `error`, when it cannot start). The result comes
    // as AccessTokenReceived or SignInFailed.
    QUrl StartAuthorization(QString* error);
    void CancelAuthorization();
    bool SignInPending() const;
    QString RedirectUri() const;
    // Forgets the tokens and removes youtube.ini.
    bool ClearTokens(QString* error = nullptr);
    // Stops every request in flight.
    void Disconnect();

    // The account's uploads, `maxCount` (1..50) at a time.
    void FirstPage(int maxCount, std::function<void(const QString& error)> done);
    // Continues after the last page; with no further page, `done` gets
    // "There are no further videos." and the list stays as it is.
    void NextPage(int maxCount, std::function<void(const QString& error)> done);
    const QVector<TVideo>& Videos() const { return m_videos; }

    void GetRating(const QString& videoId, std::function<void(const QString& rating, const QString& error)> done);
    void SetRating(const QString& videoId, TRating rating, std::function<void(const QString& error)> done);
    // Changes title and description, keeping the video's other details.
    void UpdateVideo(const TVideo& video, std::function<void(const QString& error)> done);
    // On success the video leaves Videos().
    void DeleteVideo(const QString& videoId, std::function<void(const QString& error)> done);
    // Starts an upload (owned by the client until it finishes; deleted later).
    TResumableUpload* Upload(const QString& path, const QString& title, const QString& description);

    // A thumbnail's bytes: https only (http only from loopback), no token,
    // at most 5 MB.
    void FetchThumbnail(const QUrl& url, std::function<void(const QByteArray& data, const QString& error)> done);

    // One request; authorized requests get a fresh token first and are tried
    // once more after a refresh when the service answers 401.
    void Send(TServiceRequest request, std::function<void(const TServiceResponse&)> done,
              std::function<void(QNetworkReply*)> started = {});
    // A readable text for a failed exchange or an error answer.
    static QString ErrorText(const TServiceResponse& response);
    // The error reason the service gave ("quotaExceeded"), if any.
    static QString ErrorReason(const TServiceResponse& response);
    // A video from the service's JSON (videos or playlistItems resource).
    static bool ParseVideo(const QJsonObject& item, TVideo& video);

    QUrl ApiUrl(const QString& path, const QList<QPair<QString, QString>>& query) const;

signals:
    void AccessTokenReceived();
    void SignInFailed(const QString& reason);
    // The stored sign-in was refused; a new interactive sign-in is needed.
    void SignInRequired();

private:
    // A new access token, then the request once more (no further refresh).
    void RefreshThenSend(const TServiceRequest& request, std::function<void(const TServiceResponse&)> done,
                         std::function<void(QNetworkReply*)> started);
    void SendNow(const TServiceRequest& request, bool mayRefresh, std::function<void(const TServiceResponse&)> done,
                 std::function<void(QNetworkReply*)> started);
    void PostToken(const QList<QPair<QString, QString>>& form, std::function<void(const TServiceResponse&)> done);
    bool TakeTokens(const TServiceResponse& response, QString* error);
    void ExchangeCode(const QString& code);
    void LoadPage(int maxCount, const QString& pageToken, std::function<void(const QString&)> done);

    TVideoServiceConfig m_config;
    TTokenStore m_store;
    TTokens m_tokens;
    QNetworkAccessManager* m_net = nullptr;
    TLoopbackReceiver* m_receiver = nullptr;
    QString m_verifier;
    QString m_redirectUri;
    QString m_uploadsPlaylist;
    QString m_nextPageToken;
    QVector<TVideo> m_videos;
    std::vector<std::function<void(const QString&)>> m_refreshWaiters;
    quint64 m_generation = 0;  // Disconnect drops the answers of older requests
};

}  // namespace vantelo
