// One resumable upload: opens an upload session, sends the file straight from
// disk, and after a dropped connection or a server error asks the session
// where it stopped (Content-Range: bytes */TOTAL) and continues from there,
// at most MaxRetries times per drop with waits of base, 2 base, 4 base...
// Refusals (quota, permission, bad request) are never retried.
#pragma once

#include "TVideoServiceClient.h"

#include <QFile>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace vantelo {

// A read-only window on a file from `offset` to its end, so a resumed upload
// streams only what is left and nothing is held in memory. Once bytes have
// been read it does not rewind: a body the server may hold in part is never
// sent again from its start behind our back (the network layer would resend
// it after a dropped connection); the session is asked where it stopped.
class TFileSlice : public QIODevice {
    Q_OBJECT
public:
    TFileSlice(const QString& path, qint64 offset, qint64 total, QObject* parent = nullptr);
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_total - m_offset; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_total;
    bool m_started = false;
};

class TResumableUpload : public QObject {
    Q_OBJECT
public:
    TResumableUpload(TVideoServiceClient* client, QString path, QString title, QString description);
    ~TResumableUpload() override;

    QString Path() const { return m_path; }
    QString Title() const { return m_title; }
    QString Description() const { return m_description; }
    // How many times the session was asked where it stopped.
    int Resumes() const { return m_resumes; }
    void Cancel();

public slots:
    void Start();

signals:
    void Progress(qint64 sent, qint64 total);
    // `error` empty: `video` is the new video.
    void Finished(const TVideo& video, const QString& error);

private:
    void OpenSession();
    void SendFrom(qint64 offset);
    void QueryStatus();
    void Handle(const TServiceResponse& r, bool query);
    void RetryLater(const QString& why);
    void Finish(const TVideo& video, const QString& error);
    void DropSlice();

    QPointer<TVideoServiceClient> m_client;
    QString m_path, m_title, m_description;
    qint64 m_total = 0;
    qint64 m_confirmed = 0;   // bytes the session has
    qint64 m_dropOffset = -1; // where the last drop left off
    int m_retries = 0;
    int m_resumes = 0;
    bool m_done = false;
    QUrl m_session;
    std::unique_ptr<TFileSlice> m_slice;
    QPointer<QNetworkReply> m_reply;
    QTimer m_wait;
};

}  // namespace vantelo
