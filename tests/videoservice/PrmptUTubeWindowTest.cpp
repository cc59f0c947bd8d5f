// The video-service window against the mock service: the order of calls,
// its messages, the list, the upload record and signing out.
#include "ServiceTestKit.h"
#include "data/TSettingsFile.h"
#include "windows/TPrmptUTube1.h"
#include "windows/WindowsFixture.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace vantelo::test {

namespace {

// The mock, the window and its loopback listener share the test's event loop, so no request is
// answered until WaitFor, Browse, qWait or processEvents runs. A click is therefore followed by a
// wait on its visible result, not by a direct check.
class PrmptUTubeWindowTest : public WindowsTest {
protected:
    TMockVideoService mock;
    // Created with the fixture, before SetUp, so the lines written while the window is built and
    // signs in are captured too.
    std::unique_ptr<TLogCapture> log = std::make_unique<TLogCapture>();
    QList<QUrl> browsed;

    // The mock has to listen before a test calls WriteSettings, which takes the addresses from
    // mock.Base(). The buffer writes straight into mock.Thumbnail, so the mock serves a real JPEG
    // that the window can decode.
    void SetUp() override
    {
        WindowsTest::SetUp();
        ASSERT_TRUE(mock.Start());
        QImage thumb(320, 180, QImage::Format_RGB32);
        thumb.fill(Qt::darkCyan);
        QBuffer buffer(&mock.Thumbnail);
        buffer.open(QIODevice::WriteOnly);
        thumb.save(&buffer, "JPEG");
    }

    // Call this before MakeWindow. Without a client id the four addresses are still written, so a
    // request sent by mistake would reach the mock and be seen there.
    void WriteSettings(bool withClientId)
    {
        TSettingsFile settings(core->State.CONFIG_PATH);
        settings.Load();
        const QString base = mock.Base().toString();
        if (withClientId) {
            settings.SetValue("videoservice", "client_id", mock.ClientId);
            settings.SetValue("videoservice", "client_secret", mock.ClientSecret);
        }
        settings.SetValue("videoservice", "auth_url", base + "/auth");
        settings.SetValue("videoservice", "token_url", base + "/token");
        settings.SetValue("videoservice", "api_base", base + "/youtube/v3");
        settings.SetValue("videoservice", "upload_base", base + "/upload/youtube/v3");
        ASSERT_TRUE(settings.Save());
    }

    // The browser hook records the address and reports success, but opens nothing. A test finishes
    // the sign-in itself by passing the recorded address to Browse. The short retry base keeps
    // resumed uploads from slowing the run.
    std::unique_ptr<TPrmptUTube1> MakeWindow()
    {
        auto w = std::make_unique<TPrmptUTube1>(*core);
        w->RetryBaseMs = 10;
        w->OpenBrowser = [this](const QUrl& url) {
            browsed << url;
            return true;
        };
        return w;
    }

    static QStringList Column(QTreeWidget* list, int column)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(column);
        return out;
    }
};

// The refusal has to come before both the browser step and the first request. Running the event
// loop once gives a request that was already queued the chance to show up in mock.Requests.
TEST_F(PrmptUTubeWindowTest, WithoutApplicationIdItSaysSoAndSendsNothing)
{
    WriteSettings(false);
    auto w = MakeWindow();
    EXPECT_FALSE(w->UploadBtn->isEnabled());
    EXPECT_TRUE(w->ConnectBtn->isEnabled());
    w->ConnectBtnClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts->Messages, QStringList{"Please provide a valid application ID for the client component"});
    EXPECT_TRUE(mock.Requests.isEmpty());
    EXPECT_TRUE(browsed.isEmpty());
    EXPECT_FALSE(w->CONNECTED_FLG);
}

// One long session whose steps build on each other: the page shown, the selected row, the video
// count and the messages so far all carry over, so moving or removing a step changes the numbers
// expected later.
TEST_F(PrmptUTubeWindowTest, SignInListRateUpdateDeleteUploadAndSignOut)
{
    WriteSettings(true);
    // Ids count from 0 and titles from 1, so vid12 is "Clip 13". With ten rows a page it is the
    // third row of the second page, which is selected below.
    mock.Ratings["vid12"] = "like";
    auto w = MakeWindow();
    w->ConnectBtnClick();
    ASSERT_EQ(browsed.size(), 1);
    EXPECT_EQ(w->ConnectBtn->text(), "DisConnect");
    EXPECT_EQ(Browse(browsed[0]).Status, 200);
    ASSERT_TRUE(WaitFor([&] { return w->ListVewVideos->topLevelItemCount() == 5; }));
    EXPECT_TRUE(w->CONNECTED_FLG);
    EXPECT_TRUE(w->CONNECTN_FLG);
    EXPECT_TRUE(w->UploadBtn->isEnabled());

    // Page size 10: at most 10 asked for, rows numbered 1 to 10.
    w->cbPageSize->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([&] { return w->ListVewVideos->topLevelItemCount() == 10; }));
    EXPECT_EQ(mock.LastMaxResults, 10);
    QStringList numbers;
    for (int i = 1; i <= 10; ++i)
        numbers << QString::number(i);
    EXPECT_EQ(Column(w->ListVewVideos, 0), numbers);
    // The service gives the time in UTC and the list shows local time. Converting the expected
    // value the same way keeps the check independent of the machine's time zone.
    EXPECT_EQ(w->ListVewVideos->topLevelItem(0)->text(3), QDateTime::fromString("2024-03-01T10:00:00Z", Qt::ISODate)
                                                                .toLocalTime()
                                                                .toString("dd/MM/yyyy hh:mm"));
    w->NextPageClick();
    ASSERT_TRUE(WaitFor([&] { return Column(w->ListVewVideos, 1).value(0) == "Clip 11"; }));
    // Row numbers count within the page: "Clip 11" is row 1 again, not row 11.
    EXPECT_EQ(Column(w->ListVewVideos, 0), numbers);

    // Selecting a liked video selects "Like", fills the edits, link and thumbnail.
    w->ListVewVideos->setCurrentItem(w->ListVewVideos->topLevelItem(2));
    // The rating comes in a separate answer after the selection, so it is waited for before the
    // other controls are checked.
    ASSERT_TRUE(WaitFor([&] { return w->CNBRATNG->currentText() == "Like"; }));
    EXPECT_EQ(w->EdtTitle->text(), "Clip 13");
    EXPECT_EQ(w->lbLink->text(), "https://www.youtube.com/watch?v=vid12");
    ASSERT_TRUE(WaitFor([&] { return !w->Image1->pixmap().isNull(); }));
    EXPECT_LE(w->Image1->pixmap().width(), 329);
    const auto thumbs = mock.RequestsTo("/thumb/vid12.jpg");
    ASSERT_FALSE(thumbs.isEmpty());
    // The picture is fetched without the access token, unlike the API calls.
    EXPECT_FALSE(thumbs[0].Headers.contains("authorization"));
    // The link label opens https links only.
    QTest::mouseClick(w->lbLink, Qt::LeftButton);
    // Entry 0 is the sign-in address, so the link is entry 1. The size of 2 checked further down
    // shows that the file address was not handed to the browser hook.
    EXPECT_EQ(browsed.value(1), QUrl("https://www.youtube.com/watch?v=vid12"));
    w->lbLink->setText("file:///etc/passwd");
    QTest::mouseClick(w->lbLink, Qt::LeftButton);
    EXPECT_EQ(browsed.size(), 2);
    // For a look at the window on a real display: VANTELO_SHOT=file.png.
    if (qEnvironmentVariableIsSet("VANTELO_SHOT")) {
        w->show();
        QTest::qWait(500);
        w->grab().save(qEnvironmentVariable("VANTELO_SHOT"));
    }

    // Index 0 is "Dislike" and index 1 is "Like", the same order RatingIndex uses.
    w->CNBRATNG->setCurrentIndex(0);
    w->SetRatingClick();
    ASSERT_TRUE(WaitFor([&] { return mock.Ratings.value("vid12") == "dislike"; }));
    w->EdtTitle->setText("Renamed");
    w->EdtDesc->setText("New words");
    w->UpdateClick();
    ASSERT_TRUE(WaitFor([&] { return mock.Videos[12].Title == "Renamed"; }));
    EXPECT_EQ(mock.Videos[12].Description, "New words");

    // Answers the confirmation question with yes. The deletion takes the shown page from 10 rows
    // to 9 and the mock from 23 videos to 22.
    prompts->Answers = {true};
    w->DeleteClick();
    EXPECT_EQ(prompts->Questions.value(0), "Are you sure you want to delete the selected video?");
    ASSERT_TRUE(WaitFor([&] { return w->ListVewVideos->topLevelItemCount() == 9; }));
    EXPECT_EQ(mock.Videos.size(), 22);
    w->DeleteClick();  // nothing selected after the refill
    EXPECT_EQ(prompts->Messages.value(0), "Please select a video first.");

    // A quota error is shown as the service said it, once.
    mock.QuotaPath = "/youtube/v3/videos/rate";
    // The refill cleared the selection, and without one the click would end in the "select a
    // video" message instead of a request.
    w->ListVewVideos->setCurrentItem(w->ListVewVideos->topLevelItem(0));
    w->SetRatingClick();
    ASSERT_TRUE(WaitFor([&] { return !prompts->Errors.isEmpty(); }));
    EXPECT_TRUE(prompts->Errors.last().contains("quotaExceeded"));
    EXPECT_EQ(mock.QuotaHits, 1);

    // Upload with two dropped connections.
    w->EdtTitle->clear();
    w->UploadClick();
    EXPECT_EQ(prompts->Messages.last(), "Please enter a title for the video.");
    // The long folder name makes a shortened path stand out when NameOut is compared with the full
    // path below.
    const QString folder = dir.filePath("a folder with a rather long name for the uploads");
    QDir().mkpath(folder);
    const QString path = folder + "/holiday.mp4";
    const QByteArray sha = MakeFile(path, 50 * 1000 * 1000);
    prompts->Chosen = {path};
    // Both marks lie inside the 50 MB file, so the connection is cut twice, and each cut leads to
    // one status query before the upload goes on. That gives the 2 expected below.
    mock.DropAt = {9 * 1000 * 1000, 40 * 1000 * 1000};
    w->EdtTitle->setText("Holiday");
    w->EdtDesc->setText("At the beach");
    w->CNBRATNG->setCurrentIndex(1);
    w->UploadClick();
    // Allows 120 seconds instead of the default 20, as 50 MB has to pass through two
    // interruptions.
    ASSERT_TRUE(WaitFor([&] { return prompts->Messages.contains("The video has been uploaded."); }, 120000))
        << prompts->Messages.join('|').toStdString();
    EXPECT_EQ(mock.UploadedSha256, sha);
    EXPECT_EQ(mock.StatusQueries, 2);
    EXPECT_EQ(w->Label6->text(), "Upload of Holiday Successful.");
    // The upload record is the last row of this table, so Last() has to come before the values are
    // read.
    TTable& history = Stores().ClientDataSet2();
    history.Last();
    EXPECT_EQ(history.Value("NameInpt1").toString(), "Holiday");
    EXPECT_EQ(history.Value("NameInpt2").toString(), "At the beach");
    EXPECT_EQ(history.Value("NameOut").toString(), path);  // the whole path
    EXPECT_EQ(history.Value("PathInpt1").toString(), "S");
    EXPECT_EQ(history.Value("PathOut").toString(), "Like");
    EXPECT_EQ(history.Value("TypeInpt1").toString(), QDate::currentDate().toString("dd/MM/yyyy"));
    // Then the next page is shown (the last one: 23 - 1 + 1 videos, 10 a page).
    ASSERT_TRUE(WaitFor([&] { return Column(w->ListVewVideos, 1).contains("Holiday"); }));

    // No token in the log, a message, the status line or any file but youtube.ini.
    const QStringList secrets = mock.Secrets();
    // With an empty list of secrets the loops below would compare nothing and pass, so there must
    // be at least three.
    ASSERT_GE(secrets.size(), 3);
    const QStringList said = log->Lines() + prompts->Messages + prompts->Errors + prompts->Questions +
                             QStringList{w->Label5->text(), w->Label6->text(), w->lbLink->text()};
    for (const QString& line : said)
        for (const QString& s : secrets)
            EXPECT_FALSE(line.contains(s)) << line.toStdString();
    // An exact match proves two things: the tokens were stored in youtube.ini, and no other file
    // holds one. The uploaded video is scanned as well, being below the size limit of
    // FilesContaining.
    EXPECT_EQ(FilesContaining(dir.path(), secrets), QStringList{QDir(core->State.DATAPATH).filePath("youtube.ini")});

    // Closing keeps the sign-in: a new window signs in from the stored tokens.
    w->close();
    // The first window is destroyed before the next is made, so the sign-in can only come from the
    // stored tokens.
    w.reset();
    auto again = MakeWindow();
    again->ConnectBtnClick();
    ASSERT_TRUE(WaitFor([&] { return again->CONNECTED_FLG && again->ListVewVideos->topLevelItemCount() == 5; }));
    EXPECT_EQ(browsed.size(), 2);  // no new sign-in in the browser

    // "DisConnect" signs out: the tokens go and the controls grey out.
    again->ConnectBtnClick();
    EXPECT_EQ(again->ConnectBtn->text(), "Connect");
    EXPECT_FALSE(again->CONNECTED_FLG);
    EXPECT_FALSE(again->UploadBtn->isEnabled());
    EXPECT_FALSE(again->ListVewVideos->isEnabled());
    EXPECT_FALSE(QFile::exists(QDir(core->State.DATAPATH).filePath("youtube.ini")));
}

// The first window leaves a refresh token behind. When it is refused, the second window opens the
// browser step by itself, without another click, and stays unconnected until that is done.
TEST_F(PrmptUTubeWindowTest, RefusedRefreshTokenLeadsToANewSignInInTheBrowser)
{
    WriteSettings(true);
    mock.AccessLifetime = 30;  // stale at once
    {
        auto w = MakeWindow();
        w->ConnectBtnClick();
        ASSERT_EQ(browsed.size(), 1);
        Browse(browsed[0]);
        ASSERT_TRUE(WaitFor([&] { return w->CONNECTED_FLG; }));
    }
    mock.RefuseRefresh = true;
    auto w = MakeWindow();
    w->ConnectBtnClick();
    ASSERT_TRUE(WaitFor([&] { return browsed.size() == 2; }));
    EXPECT_FALSE(w->CONNECTED_FLG);
    // The lifetime is still 30 seconds, so filling the list may need a refresh with the new token,
    // which the mock must accept again.
    mock.RefuseRefresh = false;
    EXPECT_EQ(Browse(browsed[1]).Status, 200);
    ASSERT_TRUE(WaitFor([&] { return w->CONNECTED_FLG && w->ListVewVideos->topLevelItemCount() == 5; }));
}

}  // namespace

}  // namespace vantelo::test
