/*
 * Checks path splitting and the stores' table files by writing through one object and reading back
 * through another. The StoresTest fixture keeps one TMainState that the stores share, so a test
 * sets options, flags or the current slide show there and then calls the stores. Start opens all
 * tables in a temporary folder, and Reopen reads a single table file afresh to show what was
 * really saved. A restart is played by calling Start again, or by reading the options into a new
 * TMainState, on the same folder.
 */
#include "data/PathSplit.h"
#include "data/TDataStores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantelo;

namespace {

class StoresTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Start's callbacks fill this list and played, so a test can tell what happened while the
    // tables were being opened.
    QStringList errors;  // what the stores told the user
    TMainState state;
    QStringList played;

    void SetUp() override
    {
        // DATAPATH and STYLE_PATH are empty of meaning until SetPaths has run, so the folders are
        // made after it.
        state.SetPaths(dir.path());
        QDir().mkpath(state.DATAPATH);
        QDir().mkpath(state.STYLE_PATH);
    }
    std::unique_ptr<TDataStores> Start()
    {
        auto s = std::make_unique<TDataStores>(state);
        // Both callbacks must be in place before OpenAll, because opening can already play the
        // command line file and report unreadable tables.
        s->PlayFile = [this](const QString& p) { played << p; };
        s->OnError = [this](const QString& text) { errors << text; };
        s->OpenAll();
        return s;
    }
    // Opens a separate table object on the same file, so that expectations rest on saved data and
    // not on what the running stores hold in memory.
    std::unique_ptr<TTable> Reopen(TTableKind kind)
    {
        auto t = MakeTable(kind, state.DATAPATH);
        t->Open();
        return t;
    }
};

}  // namespace

// The name is what follows the last slash and the extension what follows the last dot of that
// name. The dot in the folder u.v therefore does not count, a name without a dot is its own
// extension, and spaces are kept.
TEST(PathSplitTest, NameAndExtension)
{
    struct Row {
        QString path, name, ext;
    } rows[] = {
        {"/home/u/clip.final.mp4", "clip.final.mp4", "mp4"},
        {"/home/u.v/README", "README", "README"},
        {"noslash.mkv", "noslash.mkv", "mkv"},
        {"/home/u/ spaced .avi ", " spaced .avi ", "avi "},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        const TPathParts p = SplitPath(r.path);
        EXPECT_EQ(p.FileName, r.name) << r.path.toStdString();
        EXPECT_EQ(p.Extension, r.ext) << r.path.toStdString();
    }
}

TEST_F(StoresTest, FirstStartCreatesSevenFilesAndAnEmptyOptionsFile)
{
    auto stores = Start();
    for (const char* f : {"Favorites.cds", "History.cds", "Options.cds", "SlideShows.cds", "CapHistory.cds",
                          "TethHist.cds", "SldShwHist.cds"})
        EXPECT_TRUE(QFileInfo::exists(state.DATAPATH + f)) << f;
    // The options file exists but has no record yet, so the state keeps its defaults.
    EXPECT_TRUE(Reopen(TTableKind::Options)->IsEmpty());
    EXPECT_EQ(state.STYLE_NAME, "Air.Style");
    EXPECT_EQ(state.WINWIDTH, 1220);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(played.isEmpty());

    // Closing the window writes the geometry alone.
    state.WINLEFT = 7;
    state.WINTOP = 8;
    state.WINHEIGHT = 500;
    state.WINWIDTH = 580;
    // The tips flag is saved in the same record as the geometry, together with LastUpdate; the
    // fields checked for null below are not written.
    state.SHOWSTRTIPS_FLG = false;
    ASSERT_TRUE(stores->Options().UpDateOptionsFileSizes());
    auto opts = Reopen(TTableKind::Options);
    ASSERT_EQ(opts->RecordCount(), 1);
    EXPECT_EQ(opts->Value("WinLeft").toInt(), 7);
    EXPECT_EQ(opts->Value("WinWidth").toInt(), 580);
    EXPECT_FALSE(opts->Value("ShowTips").toBool());
    EXPECT_FALSE(opts->IsNull("LastUpdate"));
    for (const char* f : {"Style", "StartupFolder", "FontName", "FontColor", "GridColor", "AutoLoop"})
        EXPECT_TRUE(opts->IsNull(f)) << f;

    // Next start: null fields keep the defaults, the stored width comes back
    // and is shown at least 650 wide.
    TMainState again;
    again.SetPaths(dir.path());
    TOptionsRecord(again).ReadOptions();
    EXPECT_EQ(again.WINWIDTH, 580);
    // Only the shown rectangle is widened, from 580 to 650; the stored width stays 580.
    EXPECT_EQ(ShownWindowRect(again), QRect(7, 8, 650, 500));
    EXPECT_EQ(again.STYLE_NAME, "Air.Style");
    EXPECT_EQ(again.FONT_NAME, "Arial");
    EXPECT_EQ(again.GRIDGRAD_COLOR, 0xFF00FF00u);
}

TEST_F(StoresTest, OptionsSurviveARestartExactly)
{
    // The style file must exist, even if empty, or reading the options would fall back to
    // Air.Style.
    QFile(state.STYLE_PATH + "Dark.Style").open(QIODevice::WriteOnly);
    auto stores = Start();
    state.STYLE_NAME = "Dark.Style";
    state.STRTUPFLDR = QString::fromUtf8("/home/ü/Vidéos/");
    state.FONT_NAME = QString::fromUtf8("Noto Sans 日本");
    state.FONT_SIZE = 48;
    state.FONT_COLOR = 0xFF123456;
    state.FONTBOLD_FLG = true;
    state.FONTITLIC_FLG = true;
    state.AUTOSAVEDWN_FLG = true;
    state.SENDFILE_PATH = "/srv/it's mine/";
    state.LOCAL_USER = QString::fromUtf8("Zoë");
    // The alpha byte 0x80 sets the top bit, so this colour also passes through a negative number
    // when treated as signed 32-bit.
    state.TILE_COLOR = 0x80FF0000;
    state.AUTOLOOP_FLG = true;
    state.GRIDGRAD_COLOR = 0xFF0000FF;
    state.SETTABEDIT_FLG = false;
    state.SHOWSTRTIPS_FLG = false;
    state.WINLEFT = -20;
    state.WINTOP = 30;
    state.WINHEIGHT = 700;
    state.WINWIDTH = 1400;
    ASSERT_TRUE(stores->Options().UpDateOptionsFile());
    ASSERT_TRUE(stores->Options().UpDateOptionsFile());  // the second save edits the same record
    EXPECT_EQ(Reopen(TTableKind::Options)->RecordCount(), 1);
    // As a signed 32-bit number 0xFF123456 is -15584170, and the read below must turn it back into
    // the same unsigned value.
    EXPECT_LT(Reopen(TTableKind::Options)->Value("FontColor").toLongLong(), 0);  // signed ARGB

    TMainState read;
    read.SetPaths(dir.path());
    TOptionsRecord(read).ReadOptions();
    EXPECT_EQ(read.STYLE_NAME, state.STYLE_NAME);
    EXPECT_EQ(read.STRTUPFLDR, state.STRTUPFLDR);
    EXPECT_EQ(read.FONT_NAME, state.FONT_NAME);
    EXPECT_EQ(read.FONT_SIZE, 48);
    EXPECT_EQ(read.FONT_COLOR, 0xFF123456u);
    EXPECT_TRUE(read.FONTBOLD_FLG && read.FONTITLIC_FLG && read.AUTOSAVEDWN_FLG && read.AUTOLOOP_FLG);
    EXPECT_EQ(read.SENDFILE_PATH, state.SENDFILE_PATH);
    EXPECT_EQ(read.LOCAL_USER, state.LOCAL_USER);
    EXPECT_EQ(read.TILE_COLOR, 0x80FF0000u);
    EXPECT_EQ(read.GRIDGRAD_COLOR, 0xFF0000FFu);
    EXPECT_FALSE(read.SETTABEDIT_FLG);
    EXPECT_FALSE(read.SHOWSTRTIPS_FLG);
    // A width of 1400 is above the minimum and passes unchanged, and so does the negative left
    // edge.
    EXPECT_EQ(ShownWindowRect(read), QRect(-20, 30, 1400, 700));

    // A stored style whose file is gone (or that is not a plain name) falls back.
    for (const char* style : {"Gone.Style", "../DataFiles/Options.cds"}) {
        state.STYLE_NAME = style;
        ASSERT_TRUE(stores->Options().UpDateOptionsFile());
        // A fresh state is read each time, because the shared one still holds the rejected name.
        TMainState fallback;
        fallback.SetPaths(dir.path());
        TOptionsRecord(fallback).ReadOptions();
        EXPECT_EQ(fallback.STYLE_NAME, "Air.Style") << style;
    }
}

TEST_F(StoresTest, LogRecordsKeepOnePerPathHistoryKeepsAll)
{
    auto stores = Start();
    // The apostrophe, quotes and space must come through both the duplicate check and the saved
    // fields unchanged.
    const QString path = "/media/it's mine/clip \"one\".mp4";
    QImage shot(8, 8, QImage::Format_ARGB32);
    shot.fill(0xFF336699);
    struct Writer {
        TTableKind kind;
        std::function<bool()> add;
    } writers[] = {
        {TTableKind::Favorites, [&] { return stores->AddFavoritesRecord(path, shot); }},
        {TTableKind::CapHistory, [&] { return stores->AddCapHistoryRecord(path); }},
        {TTableKind::TethHist, [&] { return stores->AddTethHistRecord(path, "S", shot); }},
        {TTableKind::SldShwHist, [&] { return stores->AddSldShwHistRecord(path, shot, "It's mine"); }},
    };
    for (auto& w : writers) {
        SCOPED_TRACE(TableDef(w.kind).Name.toStdString());
        EXPECT_TRUE(w.add());
        // The second add has the same path, so it returns false and the table stays at one record.
        EXPECT_FALSE(w.add());
        auto t = Reopen(w.kind);
        ASSERT_EQ(t->RecordCount(), 1);
        // Read by position, because field 1 holds the file name in each of these four tables.
        EXPECT_EQ(t->Value(1).toString(), "clip \"one\".mp4");
        EXPECT_EQ(t->AsString("Description"), "clip \"one\".mp4 Description");
        EXPECT_EQ(t->AsString("Path"), path);
        EXPECT_EQ(t->AsString("Type"), "mp4");
        EXPECT_FALSE(t->AsString("DateAdded").isEmpty());
    }
    // QImage equality also depends on the pixel format, so the stored picture is converted first.
    // The exact match requires lossless storage.
    EXPECT_EQ(Reopen(TTableKind::Favorites)->Picture("MoveShot").convertToFormat(QImage::Format_ARGB32), shot);
    EXPECT_EQ(Reopen(TTableKind::SldShwHist)->AsString("SldShwName"), "It's mine");
    EXPECT_EQ(Reopen(TTableKind::TethHist)->AsString("Sentrecv"), "S");

    const QString noDot = "/home/u/averyverylongname";
    EXPECT_TRUE(stores->AddHistoryRecord("J", noDot, "/b/two.mkv", "/c/out.mp4"));
    // History has no duplicate check: the same operation on the same files is logged twice.
    EXPECT_TRUE(stores->AddHistoryRecord("J", noDot, "/b/two.mkv", "/c/out.mp4"));
    auto h = Reopen(TTableKind::History);
    ASSERT_EQ(h->RecordCount(), 2);
    EXPECT_EQ(h->AsString("NameInpt1"), "averyverylongname");
    // Without a dot the whole 17-letter name counts as the extension, and the field keeps its
    // first 10 letters.
    EXPECT_EQ(h->AsString("TypeInpt1"), "averyveryl");
    EXPECT_EQ(h->AsString("TypeInpt2"), "mkv");
    EXPECT_EQ(h->AsString("NameOut"), "out.mp4");
    EXPECT_EQ(h->AsString("PathInpt2"), "/b/two.mkv");
    EXPECT_EQ(h->AsString("Description"), "averyverylongname Description");
    EXPECT_EQ(h->AsString("Operation"), "J");

    // A save writes only its file name; the empty second input and output stay empty.
    EXPECT_TRUE(stores->AddHistoryRecord("S", "/x/saved.m4a", "", ""));
    h = Reopen(TTableKind::History);
    // A freshly opened table stands on its first record, so the one just added has to be reached
    // with Last.
    h->Last();
    EXPECT_EQ(h->AsString("TypeOut"), "");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(StoresTest, CommandLineFilePlaysWithOrWithoutFavorites)
{
    state.PARM_FILE = "/films/start.mp4";
    {
        auto stores = Start();
        EXPECT_EQ(played, QStringList{"/films/start.mp4"});
        // The record stays in the folder after these stores are gone, so the next start runs with
        // a favorite present.
        stores->AddFavoritesRecord("/films/fav.mp4", {});
    }
    played.clear();
    {
        auto stores = Start();
        EXPECT_EQ(played, QStringList{"/films/start.mp4"});
        EXPECT_EQ(stores->ClientDataSet1().State(), TDataSetState::Edit);
    }
    // No file named: nothing plays.
    played.clear();
    state.PARM_FILE.clear();
    // The returned stores are dropped at once; only what opening them plays is of interest.
    Start();
    EXPECT_TRUE(played.isEmpty());
}

TEST_F(StoresTest, SlideShowFilterTakesTheNameAsData)
{
    {
        auto stores = Start();
        TTable& ss = stores->ClientDataSet4();
        // An apostrophe would end a quoted filter text early, and the second name begins just like
        // the first. One match out of three shows that the whole name is compared.
        for (const char* name : {"It's mine", "It's mine' OR '1'='1", "SlideShow 1"}) {
            ss.Append();
            ss.SetValue("SSName", name);
            ss.SetValue("MediaPath", QString("/photos/") + name + ".jpg");
            ss.Post();
        }
    }
    // The name has to be set before Start, since the table is already filtered when it comes back.
    state.CURRENT_SLDSHW = "It's mine";
    auto stores = Start();
    TTable& ss = stores->ClientDataSet4();
    ASSERT_EQ(ss.RecordCount(), 1);
    EXPECT_EQ(ss.AsString("MediaPath"), "/photos/It's mine.jpg");
}

TEST_F(StoresTest, UnreadableTableIsReportedAndTheRestOpens)
{
    {
        // The inner scope closes the file, so the bytes are on disk before Start reads them.
        QFile bad(state.DATAPATH + "History.cds");
        bad.open(QIODevice::WriteOnly);
        bad.write(QByteArray(3000, '\x7f'));
    }
    {
        QFile bad(state.DATAPATH + "Options.cds");
        bad.open(QIODevice::WriteOnly);
        bad.write("Style=Dark\n");
    }
    auto stores = Start();
    // One message for each damaged table, History before Options.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].contains("History.cds"));
    EXPECT_TRUE(errors[1].contains("Options.cds"));
    // The damaged files are kept under a new name instead of being overwritten.
    EXPECT_EQ(QDir(state.DATAPATH).entryList({"*.unreadable-*"}).size(), 2);
    EXPECT_TRUE(stores->AddHistoryRecord("C", "/a.mp4", "", "/b.mp4"));
    EXPECT_TRUE(stores->AddCapHistoryRecord("/cap.mkv"));
    // A count of one shows that the replacement table began empty and accepts records.
    EXPECT_EQ(Reopen(TTableKind::History)->RecordCount(), 1);
    EXPECT_EQ(state.STYLE_NAME, "Air.Style");
}

TEST_F(StoresTest, PlaybackStartWritesTheRequestedSnapshots)
{
    auto stores = Start();
    const QString photo = dir.filePath("slide1.png");
    QImage img(4, 3, QImage::Format_ARGB32);
    img.fill(0xFFAA5500);
    // PNG is lossless, so the picture read back from this file can be compared pixel for pixel.
    img.save(photo);
    state.CURRENT_PATH = "/recv/movie.mp4";
    // Each flag asks for one record and is cleared once that record is written.
    state.GETTRSNAPSHOT_FLG = true;
    state.GETSSSNAPSHOT_FLG = true;
    state.CURRENT_SLDSHW = "Summer";
    // The start writes the slide-show record; the received file waits for its picture.
    stores->PlaybackStarted(photo);
    EXPECT_FALSE(state.GETSSSNAPSHOT_FLG);
    EXPECT_TRUE(state.GETTRSNAPSHOT_FLG);
    EXPECT_EQ(Reopen(TTableKind::TethHist)->RecordCount(), 0);
    stores->FirstPictureShown(img);
    EXPECT_FALSE(state.GETTRSNAPSHOT_FLG);
    // The path given to PlaybackStarted is remembered here, while the received-file record takes
    // its path from CURRENT_PATH.
    EXPECT_EQ(state.PHOTO_PATH, photo);
    auto teth = Reopen(TTableKind::TethHist);
    EXPECT_EQ(teth->AsString("Sentrecv"), "R");
    EXPECT_EQ(teth->AsString("Path"), "/recv/movie.mp4");
    EXPECT_EQ(teth->Picture("MoveShot").convertToFormat(QImage::Format_ARGB32), img);
    auto sld = Reopen(TTableKind::SldShwHist);
    EXPECT_EQ(sld->AsString("SldShwName"), "Summer");
    // PlaybackStarted was given only a path, so this picture was loaded from the photo file
    // itself.
    EXPECT_EQ(sld->Picture("MoveShot").convertToFormat(QImage::Format_ARGB32), img);

    // Flags cleared: nothing more.
    stores->PlaybackStarted(photo);
    stores->FirstPictureShown(img);
    EXPECT_EQ(Reopen(TTableKind::TethHist)->RecordCount(), 1);
    EXPECT_EQ(Reopen(TTableKind::SldShwHist)->RecordCount(), 1);
}
