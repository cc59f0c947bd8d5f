/*
 * Plays a small HTTP server on the loopback address that stands in for the sign-in, token,
 * YouTube-style API and resumable upload endpoints, with its data held in memory. Socket signals
 * drive it: OnReadable collects a request head, HandleHead decides where the body goes, and Finish
 * answers or passes the request to Auth, Token or Api. A code issued by Auth is redeemed in Token,
 * whose access tokens Bearer then accepts. An upload is opened by a POST in Api, filled by PUTs in
 * OnReadable and turned into a video in Finish. Further fields make chosen requests fail, redirect
 * or break off, and record what the client sent.
 */
#include "MockVideoService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace vantelo::test {

// Reading state of one connection, reused for each request that arrives on it. Remaining counts
// the body bytes still to be read, and the request is complete when it reaches 0 with InBody set.
struct TMockVideoService::Conn {
    QByteArray Head;
    bool InBody = false;
    qint64 Remaining = 0;
    Request Req;
    std::shared_ptr<Session> Upload;  // a data PUT streams into this
    bool Discard = false;             // body read and thrown away
};

namespace {

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The code here is only the one in the body. Callers pass the same number to Respond for the
// status line.
QByteArray ErrorJson(int code, const QString& reason, const QString& message)
{
    return Json(QJsonObject{{"error", QJsonObject{{"code", code},
                                                  {"message", message},
                                                  {"errors", QJsonArray{QJsonObject{{"reason", reason}}}}}}});
}

}  // namespace

TMockVideoService::TMockVideoService(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TMockVideoService::OnConnection);
    // Gives vid00 to vid22, titled Clip 1 to Clip 23, enough to need several pages at small page
    // sizes. For i = 22 the date is 2024-03-23T10:22:00Z.
    for (int i = 0; i < 23; ++i)
        Videos.append({QStringLiteral("vid%1").arg(i, 2, 10, QChar('0')), QStringLiteral("Clip %1").arg(i + 1),
                       QStringLiteral("About clip %1").arg(i + 1),
                       QStringLiteral("2024-03-%1T10:%2:00Z").arg(1 + i % 28, 2, 10, QChar('0')).arg(i, 2, 10, QChar('0'))});
}

TMockVideoService::~TMockVideoService()
{
    // Aborting a socket emits disconnected, whose handler removes it from m_conns, so the loop
    // runs over a copy of the keys.
    for (QTcpSocket* s : m_conns.keys())
        s->abort();
}

// Port 0 lets the system pick a free port, so Port and Base are of use only after a successful
// Start.
bool TMockVideoService::Start() { return m_server.listen(QHostAddress::LocalHost, 0); }
quint16 TMockVideoService::Port() const { return m_server.serverPort(); }
QUrl TMockVideoService::Base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(Port())); }

// Compares the path without its query and keeps the order of arrival.
QVector<TMockVideoService::Request> TMockVideoService::RequestsTo(const QString& path) const
{
    QVector<Request> out;
    for (const Request& r : Requests)
        if (r.Path == path)
            out.append(r);
    return out;
}

// Covers what has been issued up to the call, so ask after the exchange under test. The client
// secret is not in the list.
QStringList TMockVideoService::Secrets() const { return IssuedAccess + IssuedRefresh + IssuedCodes; }

void TMockVideoService::OnConnection()
{
    // One newConnection signal can stand for several waiting sockets, hence the loop.
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        m_conns.insert(s, std::make_shared<Conn>());
        connect(s, &QTcpSocket::readyRead, this, [this, s] { OnReadable(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            m_conns.remove(s);
            // The socket is still emitting its own signal here, so it may only be deleted later.
            s->deleteLater();
        });
    }
}

void TMockVideoService::OnReadable(QTcpSocket* socket)
{
    auto it = m_conns.find(socket);
    if (it == m_conns.end())
        return;
    // An abort further down removes the map entry through the disconnected handler. This copy
    // keeps the Conn, and the reference to it, alive until the method returns.
    std::shared_ptr<Conn> keep = it.value();
    Conn& c = *keep;
    static thread_local QByteArray chunk(256 * 1024, Qt::Uninitialized);
    // One signal can bring the end of one request and the start of the next, so reading goes on
    // until the data runs out or the connection is closing.
    while (socket->state() == QAbstractSocket::ConnectedState) {
        if (!c.InBody) {
            // The head is taken byte by byte so that no byte of the body ends up in it.
            while (socket->bytesAvailable() > 0 && !c.Head.contains("\r\n\r\n")) {
                char ch;
                socket->getChar(&ch);
                c.Head.append(ch);
                if (c.Head.size() > 64 * 1024) {
                    socket->abort();
                    return;
                }
            }
            if (!c.Head.contains("\r\n\r\n"))
                return;
            // False means that the connection was ended. Otherwise the next pass reads the body,
            // or goes straight to Finish when there is none.
            if (!HandleHead(socket, c))
                return;
            continue;
        }
        if (c.Remaining > 0) {
            // Never reads past this body, because the bytes after it belong to the next request.
            const qint64 n = socket->read(chunk.data(), std::min<qint64>(chunk.size(), c.Remaining));
            if (n <= 0)
                return;
            qint64 take = n;
            if (c.Upload) {
                const qint64 before = c.Upload->Received;
                qint64 cut = -1;
                // DropAt holds byte positions within an upload. With 917504 received, a read of
                // 262144 and a drop at 1000000, cut is 82496 and Received stops at exactly
                // 1000000. Only the front entry is looked at, so positions for one session must be
                // in rising order.
                if (!DropAt.isEmpty() && before < DropAt.front() && before + n >= DropAt.front())
                    cut = DropAt.front() - before;
                if (cut >= 0)
                    take = cut;
                // The hash and the count move together, so an upload resumed at Received still
                // ends with the hash of the whole file.
                c.Upload->Hash->addData(QByteArrayView(chunk.constData(), take));
                c.Upload->Received += take;
                if (cut >= 0) {
                    // The session itself stays in m_sessions, so the client can reconnect, ask how
                    // far it got and go on from there.
                    DropAt.removeFirst();
                    ++UploadConnectionsCut;
                    m_conns.remove(socket);
                    socket->abort();
                    return;
                }
            } else if (!c.Discard) {
                c.Req.Body.append(chunk.constData(), n);
            }
            // Discarded bytes are counted down too, otherwise the rest of a refused body would be
            // read as the next head.
            c.Remaining -= take;
        }
        if (c.Remaining == 0)
            Finish(socket, c);
    }
}

// Parses the head and clears what the previous request left in the Conn. Returns false when it has
// ended the connection, so the caller must stop reading.
bool TMockVideoService::HandleHead(QTcpSocket* socket, Conn& c)
{
    // Lines are split at the line feed alone, and trimming each part removes the carriage return.
    const QList<QByteArray> lines = c.Head.left(c.Head.indexOf("\r\n\r\n")).split('\n');
    c.Head.clear();
    c.Req = {};
    c.Upload.reset();
    c.Discard = false;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3) {
        socket->abort();
        return false;
    }
    c.Req.Method = first[0];
    // A fixed host is put in front so that QUrl can split the target. The query stays encoded and
    // is decoded item by item later.
    const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + first[1]);
    c.Req.Path = url.path();
    c.Req.Query = url.query(QUrl::FullyEncoded);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Names are stored in lower case because the lookups use lower case. Only the first colon
        // splits, so a value may contain more of them.
        if (colon > 0)
            c.Req.Headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    if (c.Req.Headers.value("transfer-encoding").contains("chunked")) {
        socket->abort();  // the client never sends chunked bodies
        return false;
    }
    c.Remaining = c.Req.Headers.value("content-length", "0").toLongLong();
    c.InBody = true;
    // Upload data streams into its session's hash.
    if (c.Req.Method == "PUT" && c.Req.Path.startsWith("/upload/session/")) {
        // Recorded before any data arrives, so an upload that is cut off is still listed. Its Body
        // stays empty.
        Requests.append(c.Req);
        auto s = m_sessions.value(c.Req.Path.mid(int(strlen("/upload/session/"))));
        const QByteArray range = c.Req.Headers.value("content-range");
        if (!s || !Bearer(c.Req)) {
            // An unknown session gives 404 even when the token is bad as well. The body has not
            // been read at this point, so the connection is closed and not reused.
            Respond(socket, s ? 401 : 404, ErrorJson(s ? 401 : 404, s ? "authError" : "notFound", "refused"),
                    {{"Connection", "close"}});
            socket->disconnectFromHost();
            return false;
        }
        // Neither Upload nor Discard is set on this path, which is how Finish recognises the
        // query.
        if (range.startsWith("bytes */"))
            return true;  // a status query, answered in Finish
        qint64 start = 0;
        static const QRegularExpression re("^bytes (\\d+)-(\\d+)/(\\d+)$");
        const auto m = re.match(QString::fromLatin1(range));
        if (!range.isEmpty()) {
            if (!m.hasMatch()) {
                c.Discard = true;
                return true;
            }
            // Only the start is taken from the range. The length comes from Content-Length, and
            // without a range header the start is 0.
            start = m.captured(1).toLongLong();
        }
        // Data must begin where the session stands and run to its end. With 1000000 of 3000000
        // bytes received, only a start of 1000000 with a length of 2000000 is taken.
        if (start != s->Received || start + c.Remaining != s->Total)
            c.Discard = true;  // answered 400 in Finish
        else
            c.Upload = s;
    }
    return true;
}

// Called once the whole body has been read, or at once for a request without one. Upload sessions
// are answered here, everything else is recorded and passed on.
void TMockVideoService::Finish(QTcpSocket* socket, Conn& c)
{
    c.InBody = false;
    const Request r = c.Req;
    if (r.Method == "PUT" && r.Path.startsWith("/upload/session/")) {
        auto s = m_sessions.value(r.Path.mid(int(strlen("/upload/session/"))));
        if (c.Discard || !s) {
            Respond(socket, 400, ErrorJson(400, "badContentRange", "Content-Range does not match the session"));
            return;
        }
        if (!c.Upload)
            ++StatusQueries;
        c.Upload.reset();
        if (s->Received == s->Total) {
            // A status query after the last byte also gets here, and the stored id keeps it from
            // adding the video a second time.
            if (s->VideoId.isEmpty()) {
                UploadedSha256 = s->Hash->result().toHex();
                UploadedBytes = s->Received;
                s->VideoId = QStringLiteral("up%1").arg(++m_counter);
                Videos.append({s->VideoId, s->Title, s->Description, "2024-05-01T12:00:00Z"});
            }
            Respond(socket, 201, VideoJson(Videos.last()));
            return;
        }
        QList<QPair<QByteArray, QByteArray>> h;
        // The range is inclusive: 1000000 bytes received are reported as 0-999999. With nothing
        // received there is no such range, so the header is left out.
        if (s->Received > 0)
            h.append({"Range", "bytes=0-" + QByteArray::number(s->Received - 1)});
        Respond(socket, 308, {}, h, {});
        return;
    }
    Requests.append(r);
    if (r.Path == "/auth")
        Auth(socket, r);
    else if (r.Path == "/token")
        Token(socket, r);
    else if (r.Path.startsWith("/thumb/")) {
        if (HugeThumbnail > 0) {
            // No length: the client can only tell the size while reading.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n");
            const QByteArray block(64 * 1024, 'x');
            // Sends whole blocks, so the size is rounded up: 100000 becomes two blocks, 131072
            // bytes.
            for (qint64 sent = 0; sent < HugeThumbnail; sent += block.size())
                socket->write(block);
            // Closes only after the queued data is written, and the close marks the end of the
            // body.
            socket->disconnectFromHost();
        } else {
            Respond(socket, 200, Thumbnail, {}, "image/jpeg");
        }
    } else
        Api(socket, r);
}

// Leaves the connection open. The length is written even for an empty body, so that a client
// reusing the connection knows where the answer ends.
void TMockVideoService::Respond(QTcpSocket* socket, int status, const QByteArray& body,
                                const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& type)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Mock\r\n";
    if (!type.isEmpty() && !body.isEmpty())
        out += "Content-Type: " + type + "\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(out);
}

// The 7 skipped characters are "Bearer " with its space. A token counts for as long as it is in
// IssuedAccess: AccessLifetime is only told to the client and not enforced here.
bool TMockVideoService::Bearer(const Request& r) const
{
    const QByteArray h = r.Headers.value("authorization");
    return h.startsWith("Bearer ") && IssuedAccess.contains(QString::fromLatin1(h.mid(7)));
}

// Shows no sign-in page: a well-formed request is answered at once with a redirect that carries
// the code. Only a redirect to the loopback address is accepted.
void TMockVideoService::Auth(QTcpSocket* socket, const Request& r)
{
    const QUrlQuery q(r.Query);
    const QString redirect = q.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    if (q.queryItemValue("client_id") != ClientId || q.queryItemValue("response_type") != "code" ||
        q.queryItemValue("code_challenge_method") != "S256" || q.queryItemValue("code_challenge").isEmpty() ||
        !redirect.startsWith("http://127.0.0.1:")) {
        Respond(socket, 400, "bad authorization request", {}, "text/plain");
        return;
    }
    const QString code = QStringLiteral("code-%1-%2").arg(++m_counter).arg(QString::number(qHash(redirect), 16));
    IssuedCodes << code;
    // Token checks both values again, which ties the code to the client that asked for it.
    m_codes.insert(code, {q.queryItemValue("code_challenge"), redirect});
    QUrl target(redirect);
    QUrlQuery back;
    back.addQueryItem("code", code);
    // The client's state is echoed unless WrongState is set, which lets a test send back one that
    // does not match.
    back.addQueryItem("state", WrongState.isEmpty() ? q.queryItemValue("state", QUrl::FullyDecoded) : WrongState);
    back.addQueryItem("scope", q.queryItemValue("scope", QUrl::FullyDecoded));
    target.setQuery(back);
    Respond(socket, 302, {}, {{"Location", target.toEncoded()}});
}

void TMockVideoService::Token(QTcpSocket* socket, const Request& r)
{
    const QUrlQuery form(QString::fromLatin1(r.Body));
    const auto v = [&](const char* k) { return form.queryItemValue(QLatin1String(k), QUrl::FullyDecoded); };
    const auto refuse = [&](const char* error) {
        Respond(socket, 400, Json(QJsonObject{{"error", error}, {"error_description", "Bad Request"}}));
    };
    if (r.Method != "POST" || v("client_id") != ClientId || v("client_secret") != ClientSecret) {
        refuse("invalid_client");
        return;
    }
    QJsonObject answer{{"expires_in", AccessLifetime}, {"token_type", "Bearer"}};
    // Made before the grant is checked but added to IssuedAccess only at the end, so a refused
    // request leaves no usable token.
    const QString access = QStringLiteral("ya29.mock-access-%1").arg(++m_counter);
    if (v("grant_type") == "authorization_code") {
        const auto it = m_codes.find(v("code"));
        if (it == m_codes.end()) {
            refuse("invalid_grant");
            return;
        }
        // The S256 rule: the SHA-256 of the verifier in URL-safe base64 without padding, 43
        // characters for 32 bytes, must equal the challenge sent to Auth.
        const QByteArray challenge = QCryptographicHash::hash(v("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // Copies the pair, because the erase below destroys the entry. Erasing before the
        // comparison means that a failed attempt uses up the code too.
        const auto [expected, redirect] = it.value();
        m_codes.erase(it);  // a code is good once
        if (QString::fromLatin1(challenge) != expected || v("redirect_uri") != redirect) {
            refuse("invalid_grant");
            return;
        }
        const QString refresh = QStringLiteral("1//mock-refresh-%1").arg(++m_counter);
        IssuedRefresh << refresh;
        answer.insert("refresh_token", refresh);
    } else if (v("grant_type") == "refresh_token") {
        // A refresh returns a new access token but no new refresh token, so the client has to keep
        // the one it has.
        if (RefuseRefresh || !IssuedRefresh.contains(v("refresh_token"))) {
            refuse("invalid_grant");
            return;
        }
    } else {
        refuse("unsupported_grant_type");
        return;
    }
    IssuedAccess << access;
    answer.insert("access_token", access);
    Respond(socket, 200, Json(answer));
}

// The thumbnail address leads back to this server and contains its port, so the result is right
// only while it listens.
QByteArray TMockVideoService::VideoJson(const Video& v) const
{
    return Json(QJsonObject{
        {"kind", "youtube#video"},
        {"id", v.Id},
        {"snippet", QJsonObject{{"title", v.Title},
                                {"description", v.Description},
                                {"publishedAt", v.Published},
                                {"categoryId", "22"},
                                {"thumbnails", QJsonObject{{"medium", QJsonObject{{"url", Base().toString() + "/thumb/" + v.Id + ".jpg"}}}}}}}});
}

// The order of the checks matters: the redirect comes before the token check, so it applies to
// requests without a token too, while the garbage, huge and quota answers need a valid one.
void TMockVideoService::Api(QTcpSocket* socket, const Request& r)
{
    if (RedirectApiTo.isValid() && r.Path.startsWith("/youtube/v3/")) {
        QUrl to = RedirectApiTo;
        // Keeps the path but not the request's query. Status 307 tells the client to repeat the
        // same method and body at the new address.
        to.setPath(r.Path);
        Respond(socket, 307, {}, {{"Location", to.toEncoded()}});
        return;
    }
    const bool upload = r.Path == "/upload/youtube/v3/videos";
    if (!r.Path.startsWith("/youtube/v3/") && !upload) {
        Respond(socket, 404, ErrorJson(404, "notFound", "no such path"));
        return;
    }
    if (!Bearer(r)) {
        Respond(socket, 401, ErrorJson(401, "authError", "Invalid Credentials"));
        return;
    }
    if (!GarbagePath.isEmpty() && r.Path == GarbagePath) {
        // Status 200 with JSON that breaks off, so only the parser can notice the failure.
        Respond(socket, 200, "{\"items\": [{\"snippet\": ");
        return;
    }
    if (!HugePath.isEmpty() && r.Path == HugePath) {
        // Well-formed JSON of a little over 2 MiB, so only its size can make a client refuse it.
        Respond(socket, 200, "{\"items\": [], \"pad\": \"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}");
        return;
    }
    if (!QuotaPath.isEmpty() && r.Path == QuotaPath) {
        ++QuotaHits;
        Respond(socket, 403, ErrorJson(403, "quotaExceeded",
                                       "The request cannot be completed because you have exceeded your quota."));
        return;
    }
    const QUrlQuery q(r.Query);
    const auto v = [&](const char* k) { return q.queryItemValue(QLatin1String(k), QUrl::FullyDecoded); };
    // The pointer leads into Videos and holds only until the list changes. The return type is
    // spelled out because the two returns differ in type.
    const auto find = [&](const QString& id) -> Video* {
        for (Video& x : Videos)
            if (x.Id == id)
                return &x;
        return nullptr;
    };
    // On the upload path this cuts out "ube/v3/videos", which matches no call below, so anything
    // but a POST there ends in the final 404.
    const QString api = r.Path.mid(int(strlen("/youtube/v3/")));
    if (upload && r.Method == "POST") {
        const QJsonObject snippet = QJsonDocument::fromJson(r.Body).object().value("snippet").toObject();
        auto s = std::make_shared<Session>();
        // The size is announced in a header before any data is sent. A missing or unreadable value
        // becomes 0 and is refused below.
        s->Total = r.Headers.value("x-upload-content-length").toLongLong();
        s->Title = snippet.value("title").toString();
        s->Description = snippet.value("description").toString();
        s->Hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        if (s->Total <= 0 || s->Title.isEmpty() || v("uploadType") != "resumable") {
            Respond(socket, 400, ErrorJson(400, "invalidRequest", "bad upload request"));
            return;
        }
        const QString id = QStringLiteral("s%1").arg(++m_counter);
        m_sessions.insert(id, s);
        // SessionBase can send the upload to another host. The client learns the session address
        // only from the Location header.
        QUrl location = SessionBase.isValid() ? SessionBase : Base();
        location.setPath("/upload/session/" + id);
        Respond(socket, 200, {}, {{"Location", location.toEncoded()}});
    } else if (api == "channels" && r.Method == "GET") {
        // The uploads id given here is the one playlist that the playlistItems call accepts.
        Respond(socket, 200, Json(QJsonObject{{"items", QJsonArray{QJsonObject{
                                 {"id", "UCmock"},
                                 {"contentDetails", QJsonObject{{"relatedPlaylists", QJsonObject{{"uploads", "UUmock"}}}}}}}}}));
    } else if (api == "playlistItems" && r.Method == "GET") {
        const int max = v("maxResults").toInt();
        // Noted before the range check, so a refused value can be seen as well.
        LastMaxResults = max;
        // A page token is "p" and the index of the first item. With 23 videos and pages of 10 the
        // tokens are p10 and p20, and the last page has 3 items and no token.
        const int from = v("pageToken").isEmpty() ? 0 : v("pageToken").mid(1).toInt();
        if (v("playlistId") != "UUmock" || max < 1 || max > 50) {
            Respond(socket, 400, ErrorJson(400, "invalidParameter", "bad list request"));
            return;
        }
        QJsonArray items;
        for (int i = from; i < std::min<int>(from + max, int(Videos.size())); ++i) {
            const Video& x = Videos[i];
            items.append(QJsonObject{{"snippet", QJsonObject{{"title", x.Title},
                                                             {"description", x.Description},
                                                             {"publishedAt", x.Published},
                                                             {"resourceId", QJsonObject{{"videoId", x.Id}}},
                                                             {"thumbnails", QJsonObject{{"medium", QJsonObject{{"url", Base().toString() + "/thumb/" + x.Id + ".jpg"}}}}}}}});
        }
        QJsonObject o{{"items", items}};
        if (from + max < Videos.size())
            o.insert("nextPageToken", QStringLiteral("p%1").arg(from + max));
        Respond(socket, 200, Json(o));
    } else if (api == "videos/getRating" && r.Method == "GET") {
        const QString id = v("id");
        // An id without a rating reports "none", and whether the video exists is not checked,
        // unlike in videos/rate.
        Respond(socket, 200, Json(QJsonObject{{"items", QJsonArray{QJsonObject{{"videoId", id}, {"rating", Ratings.value(id, "none")}}}}}));
    } else if (api == "videos/rate" && r.Method == "POST") {
        if (!find(v("id")) || !QStringList{"like", "dislike", "none"}.contains(v("rating"))) {
            Respond(socket, 400, ErrorJson(400, "invalidRating", "bad rating"));
            return;
        }
        Ratings[v("id")] = v("rating");
        Respond(socket, 204, {});
    } else if (api == "videos" && r.Method == "GET") {
        Video* x = find(v("id"));
        // An unknown id is no error here: the answer is 200 with an empty list.
        Respond(socket, 200, x ? "{\"items\":[" + VideoJson(*x) + "]}" : QByteArray("{\"items\":[]}"));
    } else if (api == "videos" && r.Method == "PUT") {
        const QJsonObject body = QJsonDocument::fromJson(r.Body).object();
        Video* x = find(body.value("id").toString());
        const QJsonObject snippet = body.value("snippet").toObject();
        // The category must be sent but is not stored. Title and description are both replaced, so
        // an update without a description empties it.
        if (!x || snippet.value("categoryId").toString().isEmpty() || snippet.value("title").toString().isEmpty()) {
            Respond(socket, 400, ErrorJson(400, "invalidVideoMetadata", "bad update"));
            return;
        }
        x->Title = snippet.value("title").toString();
        x->Description = snippet.value("description").toString();
        Respond(socket, 200, VideoJson(*x));
    } else if (api == "videos" && r.Method == "DELETE") {
        for (int i = 0; i < Videos.size(); ++i)
            if (Videos[i].Id == v("id")) {
                // Removing shifts the later indexes, so the loop is left at once.
                Videos.removeAt(i);
                Respond(socket, 204, {});
                return;
            }
        Respond(socket, 404, ErrorJson(404, "videoNotFound", "no such video"));
    } else {
        // Also reached by a known call with the wrong method.
        Respond(socket, 404, ErrorJson(404, "notFound", "no such call"));
    }
}

}  // namespace vantelo::test
