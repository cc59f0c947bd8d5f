// What the video-service tests share: waiting on the event loop, a "browser"
// that follows the sign-in address to the loopback listener, a log capture
// and a file of known content.
#pragma once

#include "MockVideoService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QStringList>
#include <functional>

namespace vantelo::test {

inline bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct TBrowserResult {
    int Status = 0;
    QByteArray Body;
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
};

// Opens `url` as a browser would, following redirects (here: from the mock's
// sign-in page to the program's loopback listener).
inline TBrowserResult Browse(const QUrl& url)
{
    QNetworkAccessManager net;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = net.get(request);
    WaitFor([reply] { return reply->isFinished(); });
    TBrowserResult r;
    r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.Body = reply->readAll();
    r.Error = reply->error();
    delete reply;
    return r;
}

// Every log line of the process while it lives, detail level included.
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    QStringList Lines() const;
};

// A file of `size` pseudo-random bytes; returns its SHA-256 in hex.
inline QByteArray MakeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QRandomGenerator gen(1234);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block.constData(), n);
        hash.addData(QByteArrayView(block.constData(), n));
        done += n;
    }
    return hash.result().toHex();
}

// The files under `folder` (recursively) whose bytes contain one of `secrets`.
QStringList FilesContaining(const QString& folder, const QStringList& secrets);

}  // namespace vantelo::test
