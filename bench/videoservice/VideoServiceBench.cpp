// Uploads a large file (1 GB by default) to the mock video service running in
// a child process, through the resumable protocol with two dropped
// connections, and reports how much the program's peak memory grew, the
// throughput, and curl's throughput and peak memory for the same bytes sent
// straight to an upload session. Exits non-zero when the upload fails, the
// file arrives changed, or the peak grows by more than 64 MiB.
#include "videoservice/MockVideoService.h"
#include "videoservice/ServiceTestKit.h"
#include "videoservice/TResumableUpload.h"
#include "videoservice/TVideoServiceClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

// Measures an upload made by this process against a mock service in a second copy of the same
// program, so the service's memory stays out of the figures. The child prints its port first, then
// a line with the digest for each finished upload, which the parent compares with the digest of
// the file it made. Peak memory is read from /proc around the upload. The curl run comes last,
// reuses the stored access token and has no part in the exit code.
qint64 StatusKb(const char* key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   1234 kB" loses its key and padding, and the first word left gives
    // 1234. A key that is not found gives -1.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int Serve(qint64 size)
{
    TMockVideoService mock;
    if (!mock.Start())
        return 1;
    // For 1000000000 bytes the drops are set at 333333333 and 666666666.
    mock.DropAt = {size / 3, size * 2 / 3};
    std::printf("%d\n", mock.Port());
    // Output to a pipe is buffered, so without the flush the parent would wait in vain for the
    // port.
    std::fflush(stdout);
    // Reports the digest of each finished upload on stdout.
    QByteArray reported;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Both values are cleared after printing, so a second upload of the same file, with the
        // same digest, is reported again.
        if (mock.UploadedSha256 != reported) {
            reported = mock.UploadedSha256;
            std::printf("sha %s %d\n", reported.constData(), mock.StatusQueries);
            std::fflush(stdout);
            mock.UploadedSha256.clear();
            reported.clear();
        }
        // A parent id of 1 means the parent has ended and init has adopted this process, so the
        // child does not linger.
        if (getppid() == 1)
            QCoreApplication::quit();
    });
    timer.start(50);
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The size is recognised only as the first argument, which is why the child is started with
    // --size ahead of --serve.
    const qint64 size = args.size() > 2 && args[1] == "--size" ? args[2].toLongLong() : 1000LL * 1000 * 1000;
    if (args.contains("--serve"))
        return Serve(size);

    QTemporaryDir dir;
    const QString file = dir.filePath("big.bin");
    std::printf("making a %lld-byte file...\n", size);
    std::fflush(stdout);
    const QByteArray sha = MakeFile(file, size);

    QProcess server;
    server.start(app.applicationFilePath(), {"--size", QString::number(size), "--serve"});
    if (!server.waitForReadyRead(10000))
        return 1;
    const int port = server.readLine().trimmed().toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    TVideoServiceConfig c;
    c.ClientId = "mock-client.apps";
    c.ClientSecret = "mock-secret";
    c.AuthUrl = QUrl(base + "/auth");
    c.TokenUrl = QUrl(base + "/token");
    c.ApiBase = QUrl(base + "/youtube/v3");
    c.UploadBase = QUrl(base + "/upload/youtube/v3");
    c.TokenFolder = dir.path();
    c.RetryBaseMs = 100;
    TVideoServiceClient client(c);
    bool signedIn = false;
    QObject::connect(&client, &TVideoServiceClient::AccessTokenReceived, [&] { signedIn = true; });
    QString error;
    Browse(client.StartAuthorization(&error));
    if (!WaitFor([&] { return signedIn; })) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }

    // Taken after the file is made and sign-in is done, so their memory belongs to the starting
    // point and not to the growth.
    const qint64 rssBefore = StatusKb("VmRSS:");
    const qint64 hwmBefore = StatusKb("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    TResumableUpload* up = client.Upload(file, "Big", "A large upload");
    bool finished = false;
    QObject::connect(up, &TResumableUpload::Finished, [&](const TVideo&, const QString& e) {
        error = e;
        finished = true;
    });
    WaitFor([&] { return finished; }, 3600 * 1000);
    const double seconds = timer.elapsed() / 1000.0;
    const qint64 hwmAfter = StatusKb("VmHWM:");
    QByteArray line;
    // The child looks for a finished upload every 50 ms, so its line can arrive after the client
    // is done; the wait ends after 10 s.
    WaitFor([&] {
        if (server.canReadLine())
            line = server.readLine().trimmed();
        return !line.isEmpty();
    }, 10000);
    // The parts are "sha", the digest and the number of status queries. With no line received,
    // value(1) is empty and the file counts as changed.
    const QList<QByteArray> parts = line.split(' ');
    const bool whole = parts.value(1) == sha;
    // The high-water mark never falls, so only memory above the earlier peak shows: 40000 KiB
    // before and 52000 after is a growth of 12000, against a limit of 65536.
    const qint64 growthKb = hwmAfter - std::max(hwmBefore, rssBefore);
    std::printf("client: %s, %.1f s, %.0f MB/s, resumed %s times, file %s\n",
                error.isEmpty() ? "uploaded" : error.toLocal8Bit().constData(), seconds, size / 1e6 / seconds,
                parts.value(2).constData(), whole ? "arrived whole" : "ARRIVED CHANGED");
    std::printf("client peak memory: %lld KiB before, %lld KiB after (growth %lld KiB)\n",
                std::max(hwmBefore, rssBefore), hwmAfter, growthKb);

    // curl sends the same bytes to a fresh session with no drops (none are left).
    TServiceRequest open;
    open.Verb = "POST";
    open.Url = QUrl(base + "/upload/youtube/v3/videos?uploadType=resumable&part=snippet");
    open.ContentType = "application/json";
    open.Body = R"({"snippet":{"title":"curl","description":""}})";
    open.Headers = {{"X-Upload-Content-Length", QByteArray::number(size)}};
    QUrl session;
    bool opened = false;
    client.Send(open, [&](const TServiceResponse& r) {
        session = r.Location;
        opened = true;
    });
    WaitFor([&] { return opened; });
    TTokens tokens;
    TTokenStore(dir.path()).Load(tokens);
    QProcess curl;
    // The header comes from a file so the token is not on a command line.
    const QString header = dir.filePath("curl-header");
    {
        // The block closes the file, which flushes the header to disk before curl reads it.
        QFile h(header);
        h.open(QIODevice::WriteOnly);
        h.write("Authorization: Bearer " + tokens.AccessToken.toLatin1() + "\n");
    }
    QElapsedTimer ct;
    ct.start();
    curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "@" + header, "-T", file,
                        session.toString()});
    WaitFor([&] { return curl.state() == QProcess::NotRunning; }, 3600 * 1000);
    const double curlSeconds = ct.elapsed() / 1000.0;
    rusage ru{};
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. The server is
    // still running here, so its memory is not included; it must be killed after this call.
    getrusage(RUSAGE_CHILDREN, &ru);
    std::printf("curl: status %s, %.1f s, %.0f MB/s, peak memory of the largest child %ld KiB\n",
                curl.readAllStandardOutput().constData(), curlSeconds, size / 1e6 / curlSeconds, ru.ru_maxrss);
    // Both sent the same number of bytes, so the inverse ratio of the times is the ratio of
    // speeds: 4 s for curl and 5 s for the client gives 0.80.
    std::printf("throughput ratio client/curl: %.2f\n", curlSeconds / seconds);
    server.kill();
    server.waitForFinished();
    return error.isEmpty() && whole && growthKb < 64 * 1024 ? 0 : 1;
}
