/*
 * Sends one video file through a resumable session and reports its end through Finished. Start
 * checks the file and addresses, OpenSession obtains the session address, and SendFrom streams the
 * file from an offset. Answers to the transfer and to status queries both arrive in Handle, which
 * finishes, continues from the confirmed byte or lets RetryLater schedule QueryStatus. m_done
 * closes the state machine: after Finish, later answers and timer events change nothing.
 */
#include "TResumableUpload.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>

namespace vantelo {

Q_DECLARE_LOGGING_CATEGORY(lcVideoService)

TFileSlice::TFileSlice(const QString& path, qint64 offset, qint64 total, QObject* parent)
    : QIODevice(parent), m_file(path), m_offset(offset), m_total(total)
{
}

bool TFileSlice::open(OpenMode mode)
{
    // The mode is tested for the write bit, so ReadWrite is refused as well as WriteOnly.
    if ((mode & WriteOnly) || !m_file.open(QIODevice::ReadOnly))
        return false;
    return QIODevice::open(QIODevice::ReadOnly) && m_file.seek(m_offset);
}

void TFileSlice::close()
{
    m_file.close();
    QIODevice::close();
}

bool TFileSlice::seek(qint64 pos)
{
    if (m_started && pos < this->pos())
        return false;
    // Positions seen by the reader count from the window's start: with an offset of 4000, position
    // 100 is byte 4100 of the file.
    if (pos < 0 || pos > size() || !m_file.seek(m_offset + pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 TFileSlice::readData(char* data, qint64 maxSize)
{
    // For a total of 10000 and an offset of 4000 the window is 6000 bytes; with the file at 9000,
    // 5000 are used and 1000 are left.
    const qint64 left = size() - (m_file.pos() - m_offset);
    if (left <= 0)
        return 0;  // the file may have grown: send only what was announced
    m_started = true;
    return m_file.read(data, std::min(maxSize, left));
}

TResumableUpload::TResumableUpload(TVideoServiceClient* client, QString path, QString title, QString description)
    : QObject(client), m_client(client), m_path(std::move(path)), m_title(std::move(title)),
      m_description(std::move(description))
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &TResumableUpload::QueryStatus);
}

TResumableUpload::~TResumableUpload()
{
    // The reply belongs to the client's network manager, not to this object, so it has to be
    // stopped explicitly.
    if (m_reply)
        m_reply->abort();
}

void TResumableUpload::Cancel()
{
    // Finished first: the aborted request's answer then finds the upload done.
    Finish({}, QStringLiteral("The upload was cancelled."));
    if (m_reply)
        m_reply->abort();
}

void TResumableUpload::Start()
{
    const QFileInfo info(m_path);
    if (!info.isFile() || !info.isReadable()) {
        Finish({}, QStringLiteral("Cannot read the file %1.").arg(m_path));
        return;
    }
    // The size is fixed here for the whole upload; each later range and length is computed from
    // it, even if the file changes meanwhile.
    m_total = info.size();
    if (m_total <= 0) {
        Finish({}, QStringLiteral("The file %1 is empty.").arg(m_path));
        return;
    }
    if (!m_client) {
        Finish({}, QStringLiteral("The upload was cancelled."));
        return;
    }
    QString error;
    if (!m_client->CheckAddresses(&error)) {
        Finish({}, error);
        return;
    }
    OpenSession();
}

void TResumableUpload::OpenSession()
{
    QUrl url = m_client->Config().UploadBase;
    QString p = url.path();
    if (!p.endsWith('/'))
        p += '/';
    // The slash added above keeps the last folder of the base path: both "/upload" and "/upload/"
    // lead to "/upload/videos".
    url.setPath(p + "videos");
    url.setQuery("uploadType=resumable&part=snippet");
    TServiceRequest r;
    r.Verb = "POST";
    r.Url = url;
    r.ContentType = "application/json; charset=UTF-8";
    r.Body = QJsonDocument(QJsonObject{{"snippet", QJsonObject{{"title", m_title}, {"description", m_description}}}})
                 .toJson(QJsonDocument::Compact);
    r.Headers = {{"X-Upload-Content-Length", QByteArray::number(m_total)}, {"X-Upload-Content-Type", "video/*"}};
    m_client->Send(std::move(r), [this](const TServiceResponse& resp) {
        if (m_done)
            return;
        if (resp.Status != 200 && resp.Status != 201) {
            Finish({}, TVideoServiceClient::ErrorText(resp));
            return;
        }
        // The session must live where uploads were configured to go: the
        // token is sent there.
        if (!resp.Location.isValid() || !IsAllowedServiceUrl(resp.Location) ||
            !SameOrigin(resp.Location, m_client->Config().UploadBase)) {
            qCWarning(lcVideoService) << "upload session at another origin refused";
            Finish({}, QStringLiteral("The video service named an upload address outside %1; the upload was "
                                      "stopped.")
                           .arg(m_client->Config().UploadBase.host()));
            return;
        }
        m_session = resp.Location;
        qCInfo(lcVideoService) << "upload session opened for" << m_total << "bytes";
        SendFrom(0);
    });
}

void TResumableUpload::SendFrom(qint64 offset)
{
    DropSlice();
    // The slice is kept in a member because the request carries only a raw pointer to it and the
    // network layer reads it long after this method returns.
    m_slice = std::make_unique<TFileSlice>(m_path, offset, m_total);
    if (!m_slice->open(QIODevice::ReadOnly)) {
        Finish({}, QStringLiteral("Cannot read the file %1.").arg(m_path));
        return;
    }
    TServiceRequest r;
    r.Verb = "PUT";
    r.Url = m_session;
    r.ContentType = "video/*";
    r.Device = m_slice.get();
    r.MaxAnswer = 1024 * 1024;
    // A first send from 0 goes without a range. Resuming at 4000 of 10000 announces "bytes
    // 4000-9999/10000"; the end is inclusive, hence the minus one.
    if (offset > 0)
        r.Headers = {{"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(offset).arg(m_total - 1).arg(m_total).toLatin1()}};
    // The network layer counts from the start of this request, so the offset is added to report
    // progress over the whole file.
    r.OnUploadProgress = [this, offset](qint64 sent, qint64) {
        if (!m_done)
            emit Progress(std::min(m_total, offset + sent), m_total);
    };
    // The second callback hands over the reply as soon as it exists, which is what lets Cancel and
    // the destructor abort a running transfer.
    m_client->Send(
        std::move(r), [this](const TServiceResponse& resp) { Handle(resp, false); },
        [this](QNetworkReply* reply) { m_reply = reply; });
}

void TResumableUpload::QueryStatus()
{
    if (m_done || !m_client)
        return;
    ++m_resumes;
    TServiceRequest r;
    r.Verb = "PUT";
    r.Url = m_session;
    r.Headers = {{"Content-Range", QStringLiteral("bytes */%1").arg(m_total).toLatin1()}};
    m_client->Send(
        std::move(r), [this](const TServiceResponse& resp) { Handle(resp, true); },
        [this](QNetworkReply* reply) { m_reply = reply; });
}

void TResumableUpload::DropSlice()
{
    // The network layer may still hold the body device until the finished
    // reply is gone: it goes after the reply, through the event loop.
    if (m_slice)
        m_slice.release()->deleteLater();
}

// Handles answers to both kinds of PUT. `query` is true for a status question, whose failure must
// not be taken for a new drop of the transfer.
void TResumableUpload::Handle(const TServiceResponse& r, bool query)
{
    if (m_done)
        return;
    DropSlice();
    if (r.Status == 200 || r.Status == 201) {
        TVideo video;
        // A body that is not JSON gives an empty object, which ParseVideo rejects, so no separate
        // parse check is needed.
        const QJsonObject o = QJsonDocument::fromJson(r.Body).object();
        if (!TVideoServiceClient::ParseVideo(o, video)) {
            Finish({}, QStringLiteral("The video service accepted the file but sent no usable video."));
            return;
        }
        emit Progress(m_total, m_total);
        qCInfo(lcVideoService) << "upload complete";
        Finish(video, {});
        return;
    }
    if (r.Status == 308) {
        // "Range: bytes=0-N": the session holds N+1 bytes; no Range: none yet.
        qint64 have = 0;
        // Eighteen digits at most always fit a qint64, so adding one below cannot overflow.
        static const QRegularExpression re(QStringLiteral("^bytes=0-(\\d{1,18})$"));
        const auto m = re.match(QString::fromLatin1(r.Range.trimmed()));
        if (!r.Range.isEmpty()) {
            if (!m.hasMatch()) {
                Finish({}, QStringLiteral("The video service sent an upload position that is not understood."));
                return;
            }
            have = m.captured(1).toLongLong() + 1;
        }
        if (have > m_total || have < 0) {
            Finish({}, QStringLiteral("The video service claims more bytes than the file has."));
            return;
        }
        // If a drop happened at 4096 and the session now holds 8192, the retry count restarts; if
        // it still holds 4096, the count goes on, so a stuck upload does end.
        if (have > m_dropOffset)
            m_retries = 0;  // progress since the last drop: a new drop gets its own retries
        m_confirmed = have;
        qCInfo(lcVideoService) << "resuming the upload at" << have << "of" << m_total;
        SendFrom(have);
        return;
    }
    // A 401 on a file transfer is not repeated by the client, because its body cannot be replayed.
    // The status query sent after the wait has no body, so the client can renew the token there
    // before the transfer resumes.
    const bool transient = r.Dropped || r.Status == 500 || r.Status == 502 || r.Status == 503 || r.Status == 504;
    if (transient || (r.Status == 401 && m_client && m_client->HasRefreshToken())) {
        if (!query)
            m_dropOffset = m_confirmed;
        RetryLater(r.Dropped ? r.Error : TVideoServiceClient::ErrorText(r));
        return;
    }
    // Quota, permission and other refusals are final and told as they are.
    Finish({}, TVideoServiceClient::ErrorText(r));
}

void TResumableUpload::RetryLater(const QString& why)
{
    // With the client gone the limit is 0, so the test below always returns before m_client is
    // used.
    const int maxRetries = m_client ? m_client->Config().MaxRetries : 0;
    if (m_retries >= maxRetries) {
        Finish({}, QStringLiteral("The upload stopped after %1 attempts to resume it: %2").arg(m_retries).arg(why));
        return;
    }
    const int base = m_client->Config().RetryBaseMs;
    // A base of 1000 ms gives waits of 1000, 2000 and 4000 ms for the first three retries;
    // m_retries is raised only afterwards.
    const int wait = base * (1 << m_retries);
    ++m_retries;
    qCInfo(lcVideoService) << "upload interrupted; asking where it stopped in" << wait << "ms";
    m_wait.start(wait);
}

void TResumableUpload::Finish(const TVideo& video, const QString& error)
{
    // Finished is emitted once per upload: whichever of success, failure or Cancel comes first
    // wins.
    if (m_done)
        return;
    m_done = true;
    m_wait.stop();
    DropSlice();
    emit Finished(video, error);
}

}  // namespace vantelo
