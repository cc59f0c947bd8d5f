// The video-service client against the mock service on 127.0.0.1.
#include "ServiceTestKit.h"
#include "videoservice/TLoopbackReceiver.h"
#include "videoservice/TResumableUpload.h"
#include "videoservice/TVideoServiceClient.h"

#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantelo::test {

namespace {

// Each test gets its own folder, mock and log capture. The clients are locals of the test bodies,
// so they are gone before the mock and the folder are. As in any test with the mock, answers
// arrive only while the event loop is run.
class VideoServiceClientTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TMockVideoService mock;
    TLogCapture log;

    void SetUp() override { ASSERT_TRUE(mock.Start()); }

    // Needs a started mock, since all four addresses come from mock.Base(). Clients built from it
    // share one token folder, which is how a second client can play the next start of the program.
    TVideoServiceConfig Config() const
    {
        TVideoServiceConfig c;
        c.ClientId = mock.ClientId;
        c.ClientSecret = mock.ClientSecret;
        const QString base = mock.Base().toString();
        c.AuthUrl = QUrl(base + "/auth");
        c.TokenUrl = QUrl(base + "/token");
        c.ApiBase = QUrl(base + "/youtube/v3");
        c.UploadBase = QUrl(base + "/upload/youtube/v3");
        c.TokenFolder = dir.path();
        c.RetryBaseMs = 10;
        return c;
    }

    // Runs the browser step of a sign-in to its end.
    void SignIn(TVideoServiceClient& client)
    {
        // The spy must exist before Browse, which runs the event loop: the token may arrive while
        // the page is still loading. If it comes later, the wait at the end catches it.
        QSignalSpy got(&client, &TVideoServiceClient::AccessTokenReceived);
        QString error;
        const QUrl url = client.StartAuthorization(&error);
        ASSERT_TRUE(url.isValid()) << error.toStdString();
        const TBrowserResult page = Browse(url);
        EXPECT_EQ(page.Status, 200);
        ASSERT_TRUE(WaitFor([&] { return got.count() == 1; }));
    }

    // Turns a call that reports through a callback into one that blocks, and returns its error
    // text, where empty means success. A callback made at once, before the event loop runs, works
    // too, because done is tested first. If none comes in 20 seconds, the expectation fails and an
    // empty string is returned.
    QString Wait(const std::function<void(std::function<void(const QString&)>)>& call)
    {
        bool done = false;
        QString result;
        call([&](const QString& e) {
            result = e;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; }));
        return result;
    }
};

// Walks through one complete sign-in: the address, a stray request to the listener, the real
// answer, the token file, and the closed port afterwards.
TEST_F(VideoServiceClientTest, SignInWithPkceStoresTokensPrivatelyAndListenerTakesOneAnswer)
{
    TVideoServiceClient client(Config());
    QSignalSpy got(&client, &TVideoServiceClient::AccessTokenReceived);
    QString error;
    const QUrl url = client.StartAuthorization(&error);
    ASSERT_TRUE(url.isValid()) << error.toStdString();
    const QUrlQuery q(url);
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character, base64url without padding
    // needs 43 characters.
    EXPECT_EQ(q.queryItemValue("code_challenge").size(), 43);
    EXPECT_GE(q.queryItemValue("state").size(), 32);
    // Upload and managing the user's own videos only.
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded),
              "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.force-ssl");
    const QUrl redirect(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), "127.0.0.1");

    // A request on another path is refused and the listener keeps waiting.
    QUrl other = redirect;
    other.setPath("/favicon.ico");
    EXPECT_EQ(Browse(other).Status, 404);
    EXPECT_TRUE(client.SignInPending());

    const TBrowserResult page = Browse(url);
    EXPECT_EQ(page.Status, 200);
    EXPECT_TRUE(page.Body.contains("Signed in"));
    ASSERT_TRUE(WaitFor([&] { return got.count() == 1; }));
    EXPECT_TRUE(client.TokensValid());
    // The token request proved the verifier (the mock issues nothing otherwise).
    const auto token = mock.RequestsTo("/token");
    ASSERT_EQ(token.size(), 1);
    EXPECT_TRUE(token[0].Body.contains("code_verifier="));

    struct stat st {};
    const QString ini = dir.filePath("youtube.ini");
    ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &st), 0);
    // The mask keeps the permission bits alone; 0600 lets the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("[tokens]\n"));
    EXPECT_TRUE(text.contains(mock.IssuedRefresh.value(0).toUtf8()));

    // The listener has closed: a second answer finds nobody.
    EXPECT_FALSE(client.SignInPending());
    // The mock's sign-in page still answers and redirects, but the redirect now leads to a closed
    // port, so the error comes from that second step.
    EXPECT_EQ(Browse(url).Error, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(got.count(), 1);
}

// The mock returns a state the client did not issue. The client must answer 400, ask for no token
// and write no file, yet go on waiting for the right answer until it is cancelled.
TEST_F(VideoServiceClientTest, WrongStateIsRefusedAndCancelStopsTheListener)
{
    mock.WrongState = "forged-state";
    TVideoServiceClient client(Config());
    QSignalSpy got(&client, &TVideoServiceClient::AccessTokenReceived);
    QString error;
    const QUrl url = client.StartAuthorization(&error);
    const TBrowserResult page = Browse(url);
    EXPECT_EQ(page.Status, 400);
    // Gives a token request started by mistake the chance to reach the mock before its absence is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(got.count(), 0);
    EXPECT_TRUE(mock.RequestsTo("/token").isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("youtube.ini")));
    EXPECT_TRUE(client.SignInPending());
    client.CancelAuthorization();
    EXPECT_FALSE(client.SignInPending());
}

TEST_F(VideoServiceClientTest, TakenPortGivesAnotherAndTimeLimitGivesUp)
{
    QTcpServer squatter;
    // Port 0 lets the system choose a free port, which then stays occupied while the client is
    // told to use it.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    TVideoServiceConfig c = Config();
    c.RedirectPort = squatter.serverPort();
    // Nobody opens the address in this test, so the sign-in can only end by this limit; the 5
    // seconds waited below leave ample room.
    c.SignInTimeoutMs = 200;
    TVideoServiceClient client(c);
    QSignalSpy failed(&client, &TVideoServiceClient::SignInFailed);
    QString error;
    ASSERT_TRUE(client.StartAuthorization(&error).isValid());
    EXPECT_NE(QUrl(client.RedirectUri()).port(), int(squatter.serverPort()));
    ASSERT_TRUE(WaitFor([&] { return failed.count() == 1; }, 5000));
    EXPECT_FALSE(client.SignInPending());
}

// Three clients follow each other on one token file: the first signs in, the second refreshes, and
// the third has its refresh refused and must sign in again.
TEST_F(VideoServiceClientTest, NextStartRefreshesFromStoredTokensAndRefusedRefreshAsksForSignIn)
{
    mock.AccessLifetime = 30;  // stale at once: the next start must refresh
    {
        // The inner block destroys this client, so the second one knows just what the file holds.
        TVideoServiceClient first(Config());
        SignIn(first);
    }
    TVideoServiceClient second(Config());
    ASSERT_TRUE(second.LoadTokens());
    EXPECT_FALSE(second.TokensValid());
    EXPECT_TRUE(second.HasRefreshToken());
    EXPECT_EQ(Wait([&](auto done) { second.RefreshAccess(done); }), "");
    // One request from the sign-in and one from the refresh.
    EXPECT_EQ(mock.RequestsTo("/token").size(), 2);
    // The refreshed token opens the API.
    EXPECT_EQ(Wait([&](auto done) { second.FirstPage(5, done); }), "");
    EXPECT_EQ(second.Videos().size(), 5);

    mock.RefuseRefresh = true;
    TVideoServiceClient third(Config());
    ASSERT_TRUE(third.LoadTokens());
    QSignalSpy required(&third, &TVideoServiceClient::SignInRequired);
    // The token saved by the second client also lasts 30 seconds, so this call has to refresh
    // first. The refusal ends the call with an error, raises SignInRequired and removes the token
    // file.
    EXPECT_FALSE(Wait([&](auto done) { third.FirstPage(5, done); }).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return required.count() == 1; }));
    EXPECT_FALSE(QFile::exists(dir.filePath("youtube.ini")));
    // The new interactive sign-in works.
    mock.RefuseRefresh = false;
    // A normal lifetime lets the page call after the sign-in use the new token directly.
    mock.AccessLifetime = 3600;
    SignIn(third);
    EXPECT_EQ(Wait([&](auto done) { third.FirstPage(5, done); }), "");
}

// The mock's 23 videos make pages of 10, 10 and 3. Asking beyond the last page gives a message and
// leaves the list as it was, so the steps after it work on vid20 to vid22.
TEST_F(VideoServiceClientTest, PagesRatingsUpdateDeleteCarryTheBearerToken)
{
    TVideoServiceClient client(Config());
    SignIn(client);
    EXPECT_EQ(Wait([&](auto done) { client.FirstPage(10, done); }), "");
    EXPECT_EQ(mock.LastMaxResults, 10);
    ASSERT_EQ(client.Videos().size(), 10);
    EXPECT_EQ(client.Videos()[0].Id, "vid00");
    EXPECT_EQ(client.Videos()[0].Link, "https://www.youtube.com/watch?v=vid00");
    EXPECT_EQ(Wait([&](auto done) { client.NextPage(10, done); }), "");
    EXPECT_EQ(client.Videos()[0].Id, "vid10");
    EXPECT_EQ(Wait([&](auto done) { client.NextPage(10, done); }), "");
    EXPECT_EQ(client.Videos().size(), 3);
    EXPECT_EQ(Wait([&](auto done) { client.NextPage(10, done); }), "There are no further videos.");
    EXPECT_EQ(client.Videos().size(), 3);

    mock.Ratings["vid20"] = "like";
    QString rating, error;
    bool done = false;
    client.GetRating("vid20", [&](const QString& r, const QString& e) {
        rating = r;
        error = e;
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(rating, "like");
    EXPECT_EQ(RatingIndex(rating), 1);

    EXPECT_EQ(Wait([&](auto d) { client.SetRating("vid21", TRating::Dislike, d); }), "");
    EXPECT_EQ(mock.Ratings.value("vid21"), "dislike");
    // The first entry of the third page is vid20, which is index 20 in the mock. After the update,
    // both the mock's copy and the client's own list must show the new title.
    TVideo v = client.Videos()[0];
    v.Title = "New title";
    v.Description = "New words";
    EXPECT_EQ(Wait([&](auto d) { client.UpdateVideo(v, d); }), "");
    EXPECT_EQ(mock.Videos[20].Title, "New title");
    EXPECT_EQ(client.Videos()[0].Title, "New title");
    // The client drops the video from its own list as well: 3 entries become 2, while the mock
    // goes from 23 to 22.
    EXPECT_EQ(Wait([&](auto d) { client.DeleteVideo("vid22", d); }), "");
    EXPECT_EQ(mock.Videos.size(), 22);
    EXPECT_EQ(client.Videos().size(), 2);

    // Every API call carried the current access token.
    const QByteArray bearer = "Bearer " + mock.IssuedAccess.last().toLatin1();
    int api = 0;
    for (const auto& r : mock.Requests)
        if (r.Path.startsWith("/youtube/v3/")) {
            ++api;
            EXPECT_EQ(r.Headers.value("authorization"), bearer) << r.Path.toStdString();
        }
    // Makes sure the loop really compared headers; with no matching path it would pass without
    // checking anything.
    EXPECT_GE(api, 9);
}

// The service's own reason and wording must reach the caller. QuotaHits counts the refused
// requests, so a retry would show as a higher number.
TEST_F(VideoServiceClientTest, QuotaErrorIsShownAsItIsAndNotRetried)
{
    TVideoServiceClient client(Config());
    SignIn(client);
    mock.QuotaPath = "/youtube/v3/videos/rate";
    const QString error = Wait([&](auto d) { client.SetRating("vid01", TRating::Like, d); });
    EXPECT_TRUE(error.contains("quotaExceeded")) << error.toStdString();
    EXPECT_TRUE(error.contains("exceeded your quota")) << error.toStdString();
    EXPECT_EQ(mock.QuotaHits, 1);

    // An upload refused for quota is not retried either.
    mock.QuotaPath = "/upload/youtube/v3/videos";
    const QString path = dir.filePath("small.mp4");
    MakeFile(path, 1000);
    TResumableUpload* up = client.Upload(path, "T", "D");
    QString upError;
    bool finished = false;
    QObject::connect(up, &TResumableUpload::Finished, [&](const TVideo&, const QString& e) {
        upError = e;
        finished = true;
    });
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_TRUE(upError.contains("quotaExceeded"));
    // The counter runs on from the rating call: one hit from there and one from the upload.
    EXPECT_EQ(mock.QuotaHits, 2);
}

// The mock hashes the bytes as they arrive, so a part that is skipped or sent twice after a cut
// would change the digest, even if the upload seemed to succeed.
TEST_F(VideoServiceClientTest, UploadSurvivesTwoDroppedConnectionsAndArrivesWhole)
{
    const QString path = dir.filePath("clip.mp4");
    const qint64 size = 50 * 1000 * 1000;
    const QByteArray sha = MakeFile(path, size);
    TVideoServiceClient client(Config());
    SignIn(client);
    // The odd remainders, 17 and 5, put the cuts at uneven offsets, so the client has to go on
    // from the byte count the mock reports and not from a round block boundary.
    mock.DropAt = {12 * 1000 * 1000 + 17, 31 * 1000 * 1000 + 5};
    TResumableUpload* up = client.Upload(path, "My clip", "Words");
    TVideo video;
    QString error;
    bool finished = false;
    qint64 lastProgress = 0;
    // Connected after Upload has returned, so the test relies on the signals coming later, from
    // the event loop.
    QObject::connect(up, &TResumableUpload::Progress, [&](qint64 sent, qint64) { lastProgress = sent; });
    QObject::connect(up, &TResumableUpload::Finished, [&](const TVideo& v, const QString& e) {
        video = v;
        error = e;
        finished = true;
    });
    ASSERT_TRUE(WaitFor([&] { return finished; }, 120000));
    EXPECT_EQ(error, "");
    EXPECT_EQ(mock.UploadConnectionsCut, 2);
    EXPECT_EQ(mock.StatusQueries, 2);
    EXPECT_EQ(mock.UploadedBytes, size);
    EXPECT_EQ(mock.UploadedSha256, sha);
    EXPECT_EQ(video.Title, "My clip");
    EXPECT_FALSE(video.Id.isEmpty());
    // The last progress report must reach the full size, also after two resumed connections.
    EXPECT_EQ(lastProgress, size);
    // No secret in the log or any file but youtube.ini.
    for (const QString& line : log.Lines())
        for (const QString& s : mock.Secrets())
            EXPECT_FALSE(line.contains(s)) << line.toStdString();
    // Shows that the capture worked; an empty log would pass the search for secrets unchecked.
    EXPECT_FALSE(log.Lines().isEmpty());
    EXPECT_EQ(FilesContaining(dir.path(), mock.Secrets()), QStringList{dir.filePath("youtube.ini")});
}

// The file is large enough for the upload to be still running when the first progress report
// arrives, and Disconnect is called at that point.
TEST_F(VideoServiceClientTest, DisconnectCancelsARunningUploadAndSaysSo)
{
    const QString path = dir.filePath("clip.mp4");
    MakeFile(path, 50 * 1000 * 1000);
    TVideoServiceClient client(Config());
    SignIn(client);
    TResumableUpload* up = client.Upload(path, "T", "D");
    QString error;
    int finished = 0;
    bool started = false;
    QObject::connect(up, &TResumableUpload::Progress, [&](qint64 sent, qint64) { started = started || sent > 0; });
    QObject::connect(up, &TResumableUpload::Finished, [&](const TVideo&, const QString& e) {
        error = e;
        ++finished;
    });
    ASSERT_TRUE(WaitFor([&] { return started; }));
    client.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return finished > 0; }));
    // Keeps the event loop running a little longer, so that a second Finished signal would be
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(error, "The upload was cancelled.");
    // The mock sets this digest for a finished upload, so an empty value shows that the upload did
    // not complete.
    EXPECT_TRUE(mock.UploadedSha256.isEmpty());
}

// The second mock listens on a port of its own, which makes it a different origin on the same
// host. Its empty request list at the end covers both the upload session and the redirected API
// call.
TEST_F(VideoServiceClientTest, TokenNeverFollowsAnotherOrigin)
{
    TMockVideoService elsewhere;
    ASSERT_TRUE(elsewhere.Start());
    TVideoServiceClient client(Config());
    SignIn(client);

    // An upload session at another origin is refused before anything is sent there.
    mock.SessionBase = elsewhere.Base();
    const QString path = dir.filePath("small.mp4");
    MakeFile(path, 5000);
    TResumableUpload* up = client.Upload(path, "T", "D");
    QString upError;
    bool finished = false;
    QObject::connect(up, &TResumableUpload::Finished, [&](const TVideo&, const QString& e) {
        upError = e;
        finished = true;
    });
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_FALSE(upError.isEmpty());

    // An API answer redirecting elsewhere is not followed.
    mock.RedirectApiTo = elsewhere.Base();
    // The mock answers with a 307 to the other origin; the client must report an error instead of
    // repeating the request there.
    const QString error = Wait([&](auto d) { client.FirstPage(5, d); });
    EXPECT_FALSE(error.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(elsewhere.Requests.isEmpty());
}

TEST_F(VideoServiceClientTest, HostileAnswersAndAddressesAreRefused)
{
    TVideoServiceClient client(Config());
    SignIn(client);
    // A thumbnail without a length that runs past 5 MB.
    mock.HugeThumbnail = 6 * 1000 * 1000;
    QString error;
    QByteArray data;
    bool done = false;
    client.FetchThumbnail(QUrl(mock.Base().toString() + "/thumb/vid01.jpg"), [&](const QByteArray& d, const QString& e) {
        data = d;
        error = e;
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_TRUE(data.isEmpty()) << data.size() << " " << error.toStdString();
    EXPECT_TRUE(error.contains("larger than")) << error.toStdString();

    // Broken and oversized JSON give a message; the list stays as it was.
    EXPECT_EQ(Wait([&](auto d) { client.FirstPage(5, d); }), "");
    mock.GarbagePath = "/youtube/v3/playlistItems";
    EXPECT_EQ(Wait([&](auto d) { client.NextPage(5, d); }), "The service sent an answer that is not valid JSON.");
    // Both settings name the same path, so the first is cleared to let the oversized answer
    // through.
    mock.GarbagePath.clear();
    mock.HugePath = "/youtube/v3/playlistItems";
    EXPECT_TRUE(Wait([&](auto d) { client.NextPage(5, d); }).contains("larger than"));
    EXPECT_EQ(client.Videos().size(), 5);
    EXPECT_EQ(client.Videos()[0].Id, "vid00");

    // Plain http is for this computer only.
    EXPECT_FALSE(IsAllowedServiceUrl(QUrl("http://example.com/youtube/v3")));
    // The name merely begins with "localhost"; the host has to match as a whole.
    EXPECT_FALSE(IsAllowedServiceUrl(QUrl("http://localhost.example.com:80/")));
    EXPECT_FALSE(IsAllowedServiceUrl(QUrl("ftp://127.0.0.1/")));
    EXPECT_TRUE(IsAllowedServiceUrl(QUrl("https://www.googleapis.com/youtube/v3")));
    EXPECT_TRUE(IsAllowedServiceUrl(QUrl("http://[::1]:8080/")));
    TVideoServiceConfig c = Config();
    c.ApiBase = QUrl("http://example.com/youtube/v3");
    // The addresses can be checked without signing in, and the message names the setting at fault.
    TVideoServiceClient plain(c);
    QString why;
    EXPECT_FALSE(plain.CheckAddresses(&why));
    EXPECT_TRUE(why.contains("api_base"));
}

// The missing id is caught before an address is built: the returned URL is invalid, the message is
// the one the window shows, and the mock sees no request.
TEST_F(VideoServiceClientTest, NoApplicationIdSendsNothing)
{
    TVideoServiceConfig c = Config();
    c.ClientId.clear();
    TVideoServiceClient client(c);
    QString error;
    EXPECT_FALSE(client.StartAuthorization(&error).isValid());
    EXPECT_EQ(error, "Please provide a valid application ID for the client component");
    QCoreApplication::processEvents();
    EXPECT_TRUE(mock.Requests.isEmpty());
}

}  // namespace

}  // namespace vantelo::test
