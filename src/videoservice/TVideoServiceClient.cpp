/*
 * Talks to the video service: sign-in, listing, rating, editing, deleting, uploading and
 * thumbnails. StartAuthorization yields the address to open, the receiver delivers a code, and
 * ExchangeCode turns it into tokens that m_store keeps. Service calls build a TServiceRequest and
 * pass it to Send, which checks the address, renews a stale token first and hands over to SendNow.
 * Results come back through callbacks. m_generation ties requests to a connection period:
 * Disconnect raises it, and answers from an earlier period are dropped.
 */
#include "TVideoServiceClient.h"

#include "TLoopbackReceiver.h"
#include "TResumableUpload.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace vantelo {

// Detail (each request and its status) at debug level: QT_LOGGING_RULES="vantelo.videoservice.debug=true".
Q_LOGGING_CATEGORY(lcVideoService, "vantelo.videoservice", QtInfoMsg)

namespace {

// Uploading and managing the user's own videos; nothing more.
const char* const Scopes =
    "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.force-ssl";
constexpr qint64 MaxThumbnail = 5 * 1000 * 1000;

// The result is URL-safe text without padding, four characters for each three bytes: 24 bytes give
// 32 characters, 48 give 64.
QString RandomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Also used for the uploads playlist's id, which has to pass the same character and length test.
bool ValidVideoId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(id).hasMatch();
}

// A missing or non-text field gives an empty string, so callers need no check of their own.
QString Text(const QJsonObject& o, const char* key, int max)
{
    return o.value(QLatin1String(key)).toString().left(max);
}

// `error` is written only on failure, so callers start with an empty string and test it
// afterwards. An empty object alone does not mean failure.
QJsonObject ParseObject(const TServiceResponse& r, QString* error)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.Body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("The service sent an answer that is not valid JSON.");
        return {};
    }
    return doc.object();
}

}  // namespace

QString RatingName(TRating rating)
{
    switch (rating) {
    case TRating::Dislike: return QStringLiteral("dislike");
    case TRating::Like: return QStringLiteral("like");
    case TRating::None: return QStringLiteral("none");
    case TRating::Unspecified: break;
    }
    return QStringLiteral("unspecified");
}

// A name outside the list gives -1.
int RatingIndex(const QString& name)
{
    static const QStringList names{"dislike", "like", "none", "unspecified"};
    return int(names.indexOf(name));
}

// m_store reads the folder from m_config because `config` has already been moved from; m_config
// therefore has to be declared before m_store in the class.
TVideoServiceClient::TVideoServiceClient(TVideoServiceConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_store(m_config.TokenFolder)
{
    m_net = new QNetworkAccessManager(this);
    // Certificates are verified (Qt's default); no cookies are kept.
    m_net->setCookieJar(nullptr);
    m_net->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_receiver = new TLoopbackReceiver(this);
    connect(m_receiver, &TLoopbackReceiver::CodeReceived, this, &TVideoServiceClient::ExchangeCode);
    connect(m_receiver, &TLoopbackReceiver::Failed, this, [this](const QString& reason) {
        // The verifier belongs to the attempt that just failed and must not be combined with a
        // later code.
        m_verifier.clear();
        emit SignInFailed(reason);
    });
}

TVideoServiceClient::~TVideoServiceClient() = default;

void TVideoServiceClient::SetApplicationKey(const QString& clientId, const QString& secret)
{
    // Surrounding blanks are removed, so a key made of blanks only ends up empty.
    m_config.ClientId = clientId.trimmed();
    m_config.ClientSecret = secret.trimmed();
}

bool TVideoServiceClient::CheckAddresses(QString* error) const
{
    const std::pair<const char*, QUrl> urls[] = {{"auth_url", m_config.AuthUrl},
                                                 {"token_url", m_config.TokenUrl},
                                                 {"api_base", m_config.ApiBase},
                                                 {"upload_base", m_config.UploadBase}};
    // Stops at the first address that fails and names its setting, for example "token_url", rather
    // than the address itself.
    for (const auto& [name, url] : urls)
        if (!IsAllowedServiceUrl(url)) {
            if (error)
                *error = QStringLiteral("The video-service address %1 must use https (plain http only to "
                                        "this computer).")
                             .arg(QLatin1String(name));
            return false;
        }
    return true;
}

bool TVideoServiceClient::LoadTokens(QString* error) { return m_store.Load(m_tokens, error); }

bool TVideoServiceClient::ClearTokens(QString* error)
{
    // The tokens in memory go first, so they are gone even when the file cannot be removed.
    m_tokens = {};
    return m_store.Clear(error);
}

// Ends all current work but keeps the tokens, which only ClearTokens or a refused refresh removes.
// Uploads are cancelled first so that each still reports Finished.
void TVideoServiceClient::Disconnect()
{
    for (TResumableUpload* upload : findChildren<TResumableUpload*>(Qt::FindDirectChildrenOnly))
        upload->Cancel();
    // Raised before the aborts because abort() emits finished at once; the handler in SendNow then
    // sees an older generation and does not call the request's callback.
    ++m_generation;
    CancelAuthorization();
    for (QNetworkReply* reply : m_net->findChildren<QNetworkReply*>())
        reply->abort();
    m_uploadsPlaylist.clear();
    m_nextPageToken.clear();
    m_videos.clear();
}

QString TVideoServiceClient::RedirectUri() const { return m_redirectUri; }

// True only while waiting for the browser. The receiver closes before it passes on the code, so
// the token exchange that follows no longer counts.
bool TVideoServiceClient::SignInPending() const { return m_receiver->Listening(); }

void TVideoServiceClient::CancelAuthorization()
{
    // The receiver reports nothing on Cancel, so SignInFailed is not emitted for an attempt the
    // caller stops.
    m_receiver->Cancel();
    m_verifier.clear();
}

// Prepares a sign-in and returns the address for the browser, or an empty URL with `error` set. It
// opens nothing itself; the result comes later as AccessTokenReceived or SignInFailed.
QUrl TVideoServiceClient::StartAuthorization(QString* error)
{
    if (!HasApplicationKey()) {
        if (error)
            *error = QStringLiteral("Please provide a valid application ID for the client component");
        return {};
    }
    if (!CheckAddresses(error))
        return {};
    const QString state = RandomToken(24);
    // The listener has to run before the address is built, because it may have fallen back to
    // another port than the configured one.
    if (!m_receiver->Start(m_config.RedirectPort, state, m_config.SignInTimeoutMs, error))
        return {};
    m_verifier = RandomToken(48);  // 64 characters of [A-Za-z0-9_-]
    // Stored because the receiver loses its port when it closes, and the token request must repeat
    // exactly the same redirect address.
    m_redirectUri = m_receiver->RedirectUri();
    // PKCE: the browser carries only this SHA-256 hash. The verifier itself goes directly to the
    // token address in ExchangeCode, which proves that both steps come from the same program.
    const QByteArray challenge = QCryptographicHash::hash(m_verifier.toLatin1(), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl url = m_config.AuthUrl;
    // Starting from the address's own query keeps parameters that the configured URL may already
    // carry.
    QUrlQuery q(url);
    q.addQueryItem("client_id", m_config.ClientId);
    q.addQueryItem("redirect_uri", m_redirectUri);
    q.addQueryItem("response_type", "code");
    q.addQueryItem("scope", QString::fromLatin1(Scopes));
    q.addQueryItem("state", state);
    q.addQueryItem("code_challenge", QString::fromLatin1(challenge));
    q.addQueryItem("code_challenge_method", "S256");
    // Offline access asks for a refresh token besides the access token, and the forced consent
    // makes Google send one again to a user who has agreed before.
    q.addQueryItem("access_type", "offline");
    q.addQueryItem("prompt", "consent");
    // QUrlQuery leaves '+' as it is, but form decoding reads it as a blank; "a+b" is therefore
    // sent as "a%2Bb".
    url.setQuery(q.query(QUrl::FullyEncoded).replace('+', "%2B"), QUrl::StrictMode);
    qCInfo(lcVideoService) << "interactive sign-in started";
    return url;
}

void TVideoServiceClient::PostToken(const QList<QPair<QString, QString>>& form,
                                    std::function<void(const TServiceResponse&)> done)
{
    QUrlQuery q;
    // Values are encoded by hand because QUrlQuery would let a '+' through: "a+b&c" becomes
    // "a%2Bb%26c" and stays one value.
    for (const auto& [k, v] : form)
        q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    TServiceRequest r;
    r.Verb = "POST";
    r.Url = m_config.TokenUrl;
    r.ContentType = "application/x-www-form-urlencoded";
    r.Body = q.query(QUrl::FullyEncoded).toLatin1();
    // An authorized request with a stale token would start a refresh, and the refresh itself is
    // sent through here.
    r.Authorized = false;
    Send(std::move(r), std::move(done));
}

// Checks the whole answer before it changes m_tokens, so a bad one leaves the present tokens
// alone. `error` must not be null: it is written without a test.
bool TVideoServiceClient::TakeTokens(const TServiceResponse& response, QString* error)
{
    QString parseError;
    const QJsonObject o = ParseObject(response, &parseError);
    const QString access = o.value("access_token").toString();
    // An answer without a lifetime counts as one hour. Below, lifetimes are capped at 10,000,000
    // seconds, about 115 days, which also keeps the conversion to an integer in range.
    const double expires = o.value("expires_in").toDouble(3600);
    // Visible ASCII without blanks only: the token is placed in an HTTP header and on a single
    // line of the token file, where a line break would start something new.
    static const QRegularExpression tokenChars(QStringLiteral("^[\\x21-\\x7e]{1,4096}$"));
    if (!parseError.isEmpty() || !tokenChars.match(access).hasMatch() || expires <= 0) {
        *error = parseError.isEmpty() ? QStringLiteral("The sign-in service sent no usable access token.")
                                      : parseError;
        return false;
    }
    m_tokens.AccessToken = access;
    m_tokens.ExpiresAt = QDateTime::currentDateTimeUtc().addSecs(qint64(std::min(expires, 1e7)));
    // An answer to a refresh often has no new refresh token; the one in use is then kept.
    const QString refresh = o.value("refresh_token").toString();
    if (tokenChars.match(refresh).hasMatch())
        m_tokens.RefreshToken = refresh;
    QString saveError;
    // A failed save is only logged, since the tokens in memory still work until the program ends.
    if (!m_store.Save(m_tokens, &saveError))
        qCWarning(lcVideoService).noquote() << saveError;
    return true;
}

void TVideoServiceClient::ExchangeCode(const QString& code)
{
    // Taken out and cleared at once, so a verifier serves a single exchange.
    const QString verifier = m_verifier;
    m_verifier.clear();
    QList<QPair<QString, QString>> form{{"grant_type", "authorization_code"},
                                        {"code", code},
                                        {"redirect_uri", m_redirectUri},
                                        {"client_id", m_config.ClientId},
                                        {"code_verifier", verifier}};
    if (!m_config.ClientSecret.isEmpty())
        form.append({"client_secret", m_config.ClientSecret});
    PostToken(form, [this](const TServiceResponse& r) {
        QString error;
        if (r.Status != 200) {
            emit SignInFailed(QStringLiteral("The sign-in could not be completed: %1").arg(ErrorText(r)));
            return;
        }
        if (!TakeTokens(r, &error)) {
            emit SignInFailed(error);
            return;
        }
        qCInfo(lcVideoService) << "signed in";
        emit AccessTokenReceived();
    });
}

// Renews the access token and calls `done` with an empty error on success. Without an application
// key or refresh token, `done` runs before this method returns; otherwise it runs when the answer
// arrives.
void TVideoServiceClient::RefreshAccess(std::function<void(const QString& error)> done)
{
    if (!HasApplicationKey()) {
        done(QStringLiteral("Please provide a valid application ID for the client component"));
        return;
    }
    if (m_tokens.RefreshToken.isEmpty()) {
        done(QStringLiteral("There is no stored sign-in."));
        return;
    }
    m_refreshWaiters.push_back(std::move(done));
    if (m_refreshWaiters.size() > 1)
        return;  // one refresh answers everyone waiting
    QList<QPair<QString, QString>> form{{"grant_type", "refresh_token"},
                                        {"refresh_token", m_tokens.RefreshToken},
                                        {"client_id", m_config.ClientId}};
    if (!m_config.ClientSecret.isEmpty())
        form.append({"client_secret", m_config.ClientSecret});
    qCInfo(lcVideoService) << "refreshing the access token";
    PostToken(form, [this](const TServiceResponse& r) {
        QString error;
        if (r.Status == 400 || r.Status == 401) {
            // A 400 can also mean a malformed request or wrong client data. Only "invalid_grant"
            // or a 401 discards the stored sign-in; other errors leave it for another try.
            if (ErrorReason(r) == "invalid_grant" || r.Status == 401) {
                // The refresh token is dead (revoked or expired): sign in again.
                m_tokens = {};
                m_store.Clear();
                error = QStringLiteral("The stored sign-in is no longer accepted; please sign in again.");
                qCInfo(lcVideoService) << "refresh token refused";
                // Queued so that the waiting callers below get their error before anyone reacts to
                // the signal, for instance by starting a new sign-in.
                QMetaObject::invokeMethod(this, &TVideoServiceClient::SignInRequired, Qt::QueuedConnection);
            } else {
                error = ErrorText(r);
            }
        } else if (r.Status != 200) {
            error = ErrorText(r);
        } else {
            TakeTokens(r, &error);
        }
        // The list is emptied before the callbacks run, so a callback that asks for another
        // refresh starts a new one instead of joining the finished round.
        auto waiters = std::move(m_refreshWaiters);
        m_refreshWaiters.clear();
        for (auto& w : waiters)
            w(error);
    });
}

QUrl TVideoServiceClient::ApiUrl(const QString& path, const QList<QPair<QString, QString>>& query) const
{
    QUrl url = m_config.ApiBase;
    QString p = url.path();
    if (!p.endsWith('/'))
        p += '/';
    // With a base path of "/api/v3" or "/api/v3/", the path "videos" gives "/api/v3/videos" either
    // way.
    url.setPath(p + path);
    QUrlQuery q;
    for (const auto& [k, v] : query)
        q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// Entry point for requests. `started`, if given, receives the network reply once the request is
// really sent, which may be after a refresh and a second time when a 401 leads to a repeat.
void TVideoServiceClient::Send(TServiceRequest request, std::function<void(const TServiceResponse&)> done,
                               std::function<void(QNetworkReply*)> started)
{
    if (!IsAllowedServiceUrl(request.Url)) {
        TServiceResponse r;
        r.Error = QStringLiteral("Refused to contact %1: only https addresses (or this computer) are used.")
                      .arg(request.Url.host());
        // Queued, so that a refused address does not call `done` while the caller is still inside
        // Send.
        QMetaObject::invokeMethod(this, [done, r] { done(r); }, Qt::QueuedConnection);
        return;
    }
    // If no refresh is possible, the error reaches `done` before Send returns, so callers must
    // have their state ready before they call.
    if (request.Authorized && !m_tokens.AccessValid()) {
        RefreshThenSend(request, std::move(done), std::move(started));
        return;
    }
    // A request with a Device gets no automatic repeat after a 401: part of the stream may have
    // been read, and TFileSlice does not rewind. The upload resumes by itself instead.
    SendNow(request, request.Authorized && !request.Device, std::move(done), std::move(started));
}

void TVideoServiceClient::RefreshThenSend(const TServiceRequest& request,
                                          std::function<void(const TServiceResponse&)> done,
                                          std::function<void(QNetworkReply*)> started)
{
    const quint64 gen = m_generation;
    RefreshAccess([this, request, done, started, gen](const QString& error) {
        // Disconnect may have been called while the refresh was under way; the request then
        // belongs to the old period and is not sent.
        if (gen != m_generation)
            return;
        if (!error.isEmpty()) {
            TServiceResponse r;
            r.Error = error;
            done(r);
            return;
        }
        // No further refresh from here: if the service answers 401 even to a fresh token, the
        // caller gets that answer instead of an endless loop.
        SendNow(request, false, done, started);
    });
}

void TVideoServiceClient::SendNow(const TServiceRequest& request, bool mayRefresh,
                                  std::function<void(const TServiceResponse&)> done,
                                  std::function<void(QNetworkReply*)> started)
{
    QNetworkRequest nr(request.Url);
    // A token or secret never follows a redirect to another origin.
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Lists and ratings change on the server, so answers are always fetched and never taken from a
    // cache.
    nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!request.ContentType.isEmpty())
        nr.setHeader(QNetworkRequest::ContentTypeHeader, request.ContentType);
    for (const auto& [k, v] : request.Headers)
        nr.setRawHeader(k, v);
    if (request.Authorized)
        nr.setRawHeader("Authorization", "Bearer " + m_tokens.AccessToken.toLatin1());
    // For a resumed upload size() is what remains, not the whole file. A POST without content, as
    // in SetRating, still announces a length of 0.
    if (request.Device)
        nr.setHeader(QNetworkRequest::ContentLengthHeader, request.Device->size());
    else if (request.Verb != "GET" && request.Verb != "DELETE")
        nr.setHeader(QNetworkRequest::ContentLengthHeader, request.Body.size());
    QNetworkReply* reply = request.Device ? m_net->sendCustomRequest(nr, request.Verb, request.Device)
                                          : m_net->sendCustomRequest(nr, request.Verb, request.Body);
    qCDebug(lcVideoService).noquote() << request.Verb << request.Url.host() + request.Url.path();
    // Shared by the two handlers below, which outlive this method: one collects the answer in
    // pieces, the other evaluates it.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 max = request.MaxAnswer;
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge, max] {
        // Refused while reading: a length header proves nothing.
        if (body->size() + reply->bytesAvailable() > max) {
            *tooLarge = true;
            // abort() emits finished before it returns, so the flag has to be set by now for that
            // handler to know the real cause.
            reply->abort();
            return;
        }
        body->append(reply->readAll());
    });
    if (request.OnUploadProgress)
        connect(reply, &QNetworkReply::uploadProgress, reply, request.OnUploadProgress);
    if (started)
        started(reply);
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, body, tooLarge, max, request, mayRefresh, done, started, gen] {
                reply->deleteLater();
                TServiceResponse r;
                r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // Collects what is left in the reply since the last readyRead, under the same
                // limit.
                if (!*tooLarge && reply->bytesAvailable() > 0) {
                    if (body->size() + reply->bytesAvailable() > max)
                        *tooLarge = true;
                    else
                        body->append(reply->readAll());
                }
                // An answer that was cut off or refused is no answer, whatever its status line said.
                if (*tooLarge) {
                    // Tested before the network errors because our own abort also looks like one.
                    // Status 0 tells callers that there is no usable answer.
                    r.Status = 0;
                    r.Error = QStringLiteral("The service's answer was larger than %1 bytes and was refused.").arg(max);
                } else if (reply->error() == QNetworkReply::InsecureRedirectError ||
                           reply->error() == QNetworkReply::TooManyRedirectsError) {
                    // These two codes also fall into the range tested next, where they would count
                    // as dropped connections and make an upload retry.
                    r.Status = 0;
                    r.Error = QStringLiteral("The service redirected to another address; the request was stopped.");
                } else if (r.Status == 0 || (reply->error() > QNetworkReply::NoError && reply->error() < 200)) {
                    // No answer, or the connection broke in the middle of one.
                    r.Status = 0;
                    // Codes from 1 to 199 are Qt's network and proxy errors; HTTP refusals lie
                    // above and keep their status. A request we aborted is not marked as dropped,
                    // so nothing tries to resume it.
                    r.Dropped = reply->error() != QNetworkReply::OperationCanceledError;
                    r.Error = QStringLiteral("The connection to %1 failed: %2")
                                  .arg(request.Url.host(), reply->errorString().left(200));
                    // Qt's error text can repeat the address; keep queries out of it.
                    r.Error.replace(request.Url.toString(), request.Url.host() + request.Url.path());
                }
                r.Body = *body;
                // Resolved against the request's address, so a relative Location works too. An
                // upload takes its session address from here.
                const QByteArray location = reply->rawHeader("Location");
                if (!location.isEmpty())
                    r.Location = request.Url.resolved(QUrl::fromEncoded(location));
                r.Range = reply->rawHeader("Range");
                qCDebug(lcVideoService).noquote()
                    << request.Verb << request.Url.host() + request.Url.path() << "->" << r.Status;
                // The reply is already scheduled for deletion above, so an outdated answer can
                // simply be left.
                if (gen != m_generation)
                    return;
                // The service may reject a token that still looks valid by its time. Clearing it
                // makes requests sent meanwhile wait for the same refresh instead of using it too;
                // the repeat itself is sent without another chance.
                if (r.Status == 401 && mayRefresh && !m_tokens.RefreshToken.isEmpty()) {
                    m_tokens.AccessToken.clear();
                    RefreshThenSend(request, done, started);
                    return;
                }
                done(r);
            });
}

QString TVideoServiceClient::ErrorReason(const TServiceResponse& response)
{
    const QJsonObject o = QJsonDocument::fromJson(response.Body).object();
    const QJsonValue e = o.value("error");
    if (e.isString())  // the sign-in service: {"error": "invalid_grant"}
        return e.toString().left(64);
    // The video service nests its reasons: {"error": {"errors": [{"reason": "quotaExceeded"}]}}
    // gives "quotaExceeded". Only the first entry is used, and other shapes give an empty string.
    const QJsonArray errors = e.toObject().value("errors").toArray();
    if (!errors.isEmpty())
        return errors.first().toObject().value("reason").toString().left(64);
    return {};
}

QString TVideoServiceClient::ErrorText(const TServiceResponse& response)
{
    // An error found on our side, such as a lost connection, takes precedence: the status is then
    // 0 and would say nothing.
    if (!response.Error.isEmpty())
        return response.Error;
    const QJsonObject o = QJsonDocument::fromJson(response.Body).object();
    const QJsonValue e = o.value("error");
    QString message = e.isObject() ? e.toObject().value("message").toString()
                                   : o.value("error_description").toString();
    // Plain text of bounded length: an answer can say anything.
    message = message.left(300).simplified();
    message.remove(QRegularExpression("<[^>]*>"));
    const QString reason = ErrorReason(response);
    // The parts add up to, for example, "The video service answered 403 (quotaExceeded): Limit
    // reached." Empty parts are left out, and the full stop is added only if missing.
    QString text = QStringLiteral("The video service answered %1").arg(response.Status);
    if (!reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(reason);
    if (!message.isEmpty())
        text += QStringLiteral(": %1").arg(message);
    return text + (text.endsWith('.') ? "" : ".");
}

bool TVideoServiceClient::ParseVideo(const QJsonObject& item, TVideo& video)
{
    const QJsonObject snippet = item.value("snippet").toObject();
    // In a playlist item the item's own "id" names the playlist entry, so the video's id is looked
    // up first under "resourceId". Items from "videos" have no such field and use "id".
    QString id = snippet.value("resourceId").toObject().value("videoId").toString();
    if (id.isEmpty() && item.value("id").isString())
        id = item.value("id").toString();
    // The strict id pattern allows it to be put into the link below without escaping. `video` is
    // untouched when this fails.
    if (!ValidVideoId(id) || snippet.isEmpty())
        return false;
    video.Id = id;
    video.Title = Text(snippet, "title", 200);
    video.Description = Text(snippet, "description", 5000);
    video.Published = QDateTime::fromString(snippet.value("publishedAt").toString().left(40), Qt::ISODate);
    video.Link = QStringLiteral("https://www.youtube.com/watch?v=") + id;
    const QJsonObject thumbs = snippet.value("thumbnails").toObject();
    // Tried in order of preference; a size that is missing or has an address that is not allowed
    // passes on to the next. With none usable, the video still counts as parsed.
    for (const char* size : {"medium", "high", "default"}) {
        const QUrl url(thumbs.value(QLatin1String(size)).toObject().value("url").toString().left(2000));
        if (IsAllowedServiceUrl(url)) {
            video.ThumbnailUrl = url;
            break;
        }
    }
    return true;
}

void TVideoServiceClient::FirstPage(int maxCount, std::function<void(const QString& error)> done)
{
    // The playlist id is looked up once and kept until Disconnect, so later calls need a single
    // request.
    if (!m_uploadsPlaylist.isEmpty()) {
        LoadPage(maxCount, {}, std::move(done));
        return;
    }
    TServiceRequest r;
    r.Url = ApiUrl("channels", {{"part", "contentDetails"}, {"mine", "true"}});
    Send(std::move(r), [this, maxCount, done](const TServiceResponse& resp) {
        if (resp.Status != 200) {
            done(ErrorText(resp));
            return;
        }
        QString error;
        const QJsonObject o = ParseObject(resp, &error);
        const QJsonArray items = o.value("items").toArray();
        const QString uploads = items.isEmpty() ? QString()
                                                : items.first()
                                                      .toObject()
                                                      .value("contentDetails")
                                                      .toObject()
                                                      .value("relatedPlaylists")
                                                      .toObject()
                                                      .value("uploads")
                                                      .toString();
        // An account without a channel gives an empty id, which fails the check; a parse error, if
        // there is one, is reported in preference.
        if (!error.isEmpty() || !ValidVideoId(uploads)) {
            done(error.isEmpty() ? QStringLiteral("The account has no channel to list videos of.") : error);
            return;
        }
        m_uploadsPlaylist = uploads;
        LoadPage(maxCount, {}, done);
    });
}

void TVideoServiceClient::NextPage(int maxCount, std::function<void(const QString& error)> done)
{
    if (m_uploadsPlaylist.isEmpty()) {
        FirstPage(maxCount, std::move(done));
        return;
    }
    // Empty means the last page was the final one, since LoadPage stores whatever token the answer
    // carried.
    if (m_nextPageToken.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [done] { done(QStringLiteral("There are no further videos.")); }, Qt::QueuedConnection);
        return;
    }
    LoadPage(maxCount, m_nextPageToken, std::move(done));
}

void TVideoServiceClient::LoadPage(int maxCount, const QString& pageToken, std::function<void(const QString&)> done)
{
    // Requests outside the range are adjusted, not refused: 0 becomes 1 and 200 becomes 50. The
    // adjusted count also limits the loop over the answer.
    maxCount = std::clamp(maxCount, 1, 50);
    QList<QPair<QString, QString>> q{
        {"part", "snippet"}, {"playlistId", m_uploadsPlaylist}, {"maxResults", QString::number(maxCount)}};
    if (!pageToken.isEmpty())
        q.append({"pageToken", pageToken});
    TServiceRequest r;
    r.Url = ApiUrl("playlistItems", q);
    Send(std::move(r), [this, maxCount, done](const TServiceResponse& resp) {
        if (resp.Status != 200) {
            done(ErrorText(resp));
            return;
        }
        QString error;
        const QJsonObject o = ParseObject(resp, &error);
        if (!error.isEmpty() || !o.value("items").isArray()) {
            done(error.isEmpty() ? QStringLiteral("The service's list of videos was not understood.") : error);
            return;
        }
        QVector<TVideo> videos;
        // Entries that ParseVideo rejects are skipped, so a page can be shorter than asked for
        // without being the last.
        for (const QJsonValue& v : o.value("items").toArray()) {
            TVideo video;
            if (ParseVideo(v.toObject(), video))
                videos.append(video);
            if (videos.size() == maxCount)
                break;  // never more than asked for
        }
        // The new page replaces the former one instead of being added to it. List and page token
        // change only after a good answer, so a failed call can be repeated from the same place.
        m_videos = videos;
        m_nextPageToken = o.value("nextPageToken").toString().left(512);
        done({});
    });
}

void TVideoServiceClient::GetRating(const QString& videoId,
                                    std::function<void(const QString& rating, const QString& error)> done)
{
    TServiceRequest r;
    r.Url = ApiUrl("videos/getRating", {{"id", videoId}});
    Send(std::move(r), [videoId, done](const TServiceResponse& resp) {
        if (resp.Status != 200) {
            done({}, ErrorText(resp));
            return;
        }
        QString error;
        const QJsonObject o = ParseObject(resp, &error);
        for (const QJsonValue& v : o.value("items").toArray()) {
            const QJsonObject item = v.toObject();
            // The answer is matched by id rather than by position, so a rating for another video
            // is never passed on.
            if (item.value("videoId").toString() == videoId) {
                done(item.value("rating").toString().left(32), {});
                return;
            }
        }
        done({}, error.isEmpty() ? QStringLiteral("The service sent no rating for the video.") : error);
    });
}

void TVideoServiceClient::SetRating(const QString& videoId, TRating rating,
                                    std::function<void(const QString& error)> done)
{
    TServiceRequest r;
    r.Verb = "POST";
    r.Url = ApiUrl("videos/rate", {{"id", videoId}, {"rating", RatingName(rating)}});
    Send(std::move(r), [done](const TServiceResponse& resp) {
        // 204 is success without a body; an empty string tells the caller that all went well.
        done(resp.Status == 204 || resp.Status == 200 ? QString() : ErrorText(resp));
    });
}

void TVideoServiceClient::UpdateVideo(const TVideo& video, std::function<void(const QString& error)> done)
{
    // The update replaces the whole snippet: read it, change two fields, write it back.
    TServiceRequest get;
    get.Url = ApiUrl("videos", {{"part", "snippet"}, {"id", video.Id}});
    Send(std::move(get), [this, video, done](const TServiceResponse& resp) {
        if (resp.Status != 200) {
            done(ErrorText(resp));
            return;
        }
        QString error;
        const QJsonArray items = ParseObject(resp, &error).value("items").toArray();
        // The id is compared before writing, because the snippet read here is sent back under
        // video.Id and must not come from a different video.
        if (!error.isEmpty() || items.isEmpty() || items.first().toObject().value("id").toString() != video.Id) {
            done(error.isEmpty() ? QStringLiteral("The service does not know the video any more.") : error);
            return;
        }
        QJsonObject snippet = items.first().toObject().value("snippet").toObject();
        snippet.insert("title", video.Title);
        snippet.insert("description", video.Description);
        // These two were part of the answer but are not sent back; what else the snippet holds,
        // such as its category, returns unchanged.
        snippet.remove("thumbnails");
        snippet.remove("localized");
        TServiceRequest put;
        put.Verb = "PUT";
        put.Url = ApiUrl("videos", {{"part", "snippet"}});
        put.ContentType = "application/json";
        put.Body = QJsonDocument(QJsonObject{{"id", video.Id}, {"snippet", snippet}}).toJson(QJsonDocument::Compact);
        Send(std::move(put), [this, video, done](const TServiceResponse& r) {
            if (r.Status != 200) {
                done(ErrorText(r));
                return;
            }
            // The loaded page is corrected only once the service has accepted the change, so it
            // does not show text that was refused.
            for (TVideo& v : m_videos)
                if (v.Id == video.Id) {
                    v.Title = video.Title;
                    v.Description = video.Description;
                }
            done({});
        });
    });
}

void TVideoServiceClient::DeleteVideo(const QString& videoId, std::function<void(const QString& error)> done)
{
    TServiceRequest r;
    r.Verb = "DELETE";
    r.Url = ApiUrl("videos", {{"id", videoId}});
    Send(std::move(r), [this, videoId, done](const TServiceResponse& resp) {
        if (resp.Status != 204 && resp.Status != 200) {
            done(ErrorText(resp));
            return;
        }
        // Removed from the loaded page only after the service confirms, so a failed deletion keeps
        // the video listed.
        m_videos.erase(std::remove_if(m_videos.begin(), m_videos.end(),
                                      [&](const TVideo& v) { return v.Id == videoId; }),
                       m_videos.end());
        done({});
    });
}

// Returns at once; the upload is a child of this client, and Disconnect finds it that way. The
// pointer becomes invalid some time after Finished, so callers should not keep it beyond that
// signal.
TResumableUpload* TVideoServiceClient::Upload(const QString& path, const QString& title, const QString& description)
{
    auto* upload = new TResumableUpload(this, path, title, description);
    connect(upload, &TResumableUpload::Finished, upload, &QObject::deleteLater, Qt::QueuedConnection);
    // Started from the event loop, so the caller can connect to Progress and Finished first; even
    // an unreadable file is then reported.
    QMetaObject::invokeMethod(upload, &TResumableUpload::Start, Qt::QueuedConnection);
    return upload;
}

void TVideoServiceClient::FetchThumbnail(const QUrl& url,
                                         std::function<void(const QByteArray& data, const QString& error)> done)
{
    TServiceRequest r;
    r.Url = url;
    r.Authorized = false;  // a picture needs no token
    r.MaxAnswer = MaxThumbnail;
    // Send still checks the address, since it came from the service's answer. A picture over the
    // limit arrives with status 0 and is reported as an error, not cut off.
    Send(std::move(r), [done](const TServiceResponse& resp) {
        if (resp.Status != 200)
            done({}, ErrorText(resp));
        else
            done(resp.Body, {});
    });
}

}  // namespace vantelo
