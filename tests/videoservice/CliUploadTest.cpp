// vantelo-cli upload against the mock service.
#include "ServiceTestKit.h"
#include "data/TSettingsFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vantelo::test {

namespace {

// Runs the real command as a child process whose settings file points each service address at the
// mock in this process.
class CliUploadTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TMockVideoService mock;

    void SetUp() override
    {
        // The mock must listen before the settings are written, since Base() contains the port it
        // was given. A failure here skips the test body.
        ASSERT_TRUE(mock.Start());
        TSettingsFile settings(dir.filePath("DataFiles"));
        const QString base = mock.Base().toString();
        settings.SetValue("videoservice", "client_id", mock.ClientId);
        settings.SetValue("videoservice", "client_secret", mock.ClientSecret);
        settings.SetValue("videoservice", "auth_url", base + "/auth");
        settings.SetValue("videoservice", "token_url", base + "/token");
        settings.SetValue("videoservice", "api_base", base + "/youtube/v3");
        settings.SetValue("videoservice", "upload_base", base + "/upload/youtube/v3");
        ASSERT_TRUE(settings.Save());
    }

    // Starts the command in the temporary folder (its working-directory layout).
    std::unique_ptr<QProcess> Start(const QStringList& args)
    {
        // The caller owns the process, and destroying the QProcess kills a command that still
        // runs. The start is checked with EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(dir.path());
        p->start(QStringLiteral(VANTELO_CLI), QStringList{"upload"} + args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
};

TEST_F(CliUploadTest, NoBrowserWithoutSignInExitsThreeAndSendsNothing)
{
    const QString file = dir.filePath("a.mp4");
    MakeFile(file, 1000);
    auto p = Start({file, "--title", "T", "--no-browser"});
    // The mock answers from this thread's event loop, so a blocking waitForFinished would leave
    // the command without replies.
    ASSERT_TRUE(WaitFor([&] { return p->state() == QProcess::NotRunning; }));
    EXPECT_EQ(p->exitCode(), 3);
    EXPECT_TRUE(p->readAllStandardError().contains("--no-browser"));
    // Not even the token address may be asked when there is no stored sign-in.
    EXPECT_TRUE(mock.Requests.isEmpty());
}

TEST_F(CliUploadTest, PrintsTheSignInAddressWaitsForTheAnswerAndUploads)
{
    const QString file = dir.filePath("clip.mp4");
    const QByteArray sha = MakeFile(file, 3 * 1000 * 1000);
    auto p = Start({file, "--title", "From the shell", "--description", "Words"});
    QByteArray out;
    QUrl url;
    ASSERT_TRUE(WaitFor([&] {
        // Each read returns only new output, so it is collected and searched again from the start.
        // The wait also ends if the command exits, and its output then appears in the failure.
        out += p->readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith(mock.Base().toEncoded() + "/auth?"))
                url = QUrl::fromEncoded(line.trimmed());
        return url.isValid() || p->state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(url.isValid()) << out.constData();
    // Browse plays the browser. The mock answers a good sign-in request with a 302, so the 200
    // comes from the command's own listener behind that redirect.
    EXPECT_EQ(Browse(url).Status, 200);
    ASSERT_TRUE(WaitFor([&] { return p->state() == QProcess::NotRunning; }, 60000));
    // Picks up what was printed after the address, including the upload result.
    out += p->readAllStandardOutput();
    const QByteArray err = p->readAllStandardError();
    EXPECT_EQ(p->exitCode(), 0) << err.constData();
    EXPECT_EQ(mock.UploadedSha256, sha);
    EXPECT_EQ(mock.Videos.last().Title, "From the shell");
    EXPECT_TRUE(out.contains("Uploaded: https://www.youtube.com/watch?v="));
    // Codes and tokens handed out by the mock must not show up in either output stream.
    for (const QString& s : mock.Secrets()) {
        EXPECT_FALSE(out.contains(s.toUtf8()));
        EXPECT_FALSE(err.contains(s.toUtf8()));
    }
    // The sign-in was kept: the next run needs no browser.
    auto again = Start({file, "--title", "Again", "--no-browser"});
    ASSERT_TRUE(WaitFor([&] { return again->state() == QProcess::NotRunning; }, 60000));
    // Without a stored sign-in the same switch ends with code 3, as the test above shows.
    EXPECT_EQ(again->exitCode(), 0) << again->readAllStandardError().constData();
    EXPECT_EQ(mock.Videos.last().Title, "Again");
}

}  // namespace

}  // namespace vantelo::test
