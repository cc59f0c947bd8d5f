/*
 * Runs TTable against real files in a temporary folder: values read back after a reopen, text
 * limits, look-ups, index order, pending records, two objects on one file, and opening files that
 * are damaged, locked, empty or out of reach. The fixture's helpers open a path with one fixed
 * field list, post rows and collect names by walking the cursor. Opening the same path again is
 * how the tests tell what reached the file from what an object merely holds. The last test does
 * without the fixture and runs the program's own table definitions.
 */
#include "data/TTable.h"
#include "data/TableDefs.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vantelo;

namespace {

// Name is cut at 10 characters, while Path, with its extra true, keeps text longer than its 12.
// Path must stay the first field after ID and Name: the "a field missing" case makes a table with
// just those two and expects Path to be named.
QVector<TFieldDef> Fields()
{
    return {{"ID", TFieldType::AutoInc},       {"Name", TFieldType::String, 10},
            {"Path", TFieldType::String, 12, true}, {"Count", TFieldType::Integer},
            {"Big", TFieldType::LargeInt},      {"Flag", TFieldType::Boolean},
            {"When", TFieldType::DateTime},     {"Shot", TFieldType::Picture}};
}

class TableTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no test sees another's files. The folder is
    // removed after the test body's tables are gone.
    QTemporaryDir dir;
    QString File(const QString& name = "T.cds") const { return dir.filePath(name); }
    // FileName has to be set before Open(). The throwing Open() is used here, not OpenOrRecover(),
    // so an unreadable file ends the test instead of being replaced by a fresh table.
    std::unique_ptr<TTable> Open(const QString& file)
    {
        auto t = std::make_unique<TTable>("T", Fields());
        t->FileName = file;
        t->Open();
        return t;
    }
    // The row is in the file once Post() returns, where another object can find it. Fields other
    // than Name and Path are left unset.
    void Add(TTable& t, const QString& name, const QString& path)
    {
        t.Append();
        t.SetValue("Name", name);
        t.SetValue("Path", path);
        t.Post();
    }
    // Moves the cursor past the last record, so a test that needs a certain row has to locate it
    // again afterwards.
    QStringList Names(TTable& t)
    {
        QStringList out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.AsString("Name");
        return out;
    }
};

// The uneven 17 by 9 size and the alpha running from 40 to 200 would show a mix-up of rows,
// channels or transparency. The largest colour values are 240, 224 and 128, so nothing wraps.
QImage Picture()
{
    QImage img(17, 9, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgba(x * 15, y * 28, (x * y) % 256, 40 + x * 10));
    return img;
}

}  // namespace

TEST_F(TableTest, ValuesSurviveReopenExactly)
{
    const QDateTime when = QDateTime::fromString("2026-03-04T05:06:07.089", Qt::ISODateWithMs);
    const QImage shot = Picture();
    {
        // This scope destroys the writing table before the file is opened again, so the values
        // checked further down come from the file.
        auto t = Open(File());
        t->Append();
        // Eight characters but 15 bytes in UTF-8: a limit of 10 counted in bytes would cut this
        // name.
        t->SetValue("Name", QString::fromUtf8("Ærø ñ 日本"));
        t->SetValue("Path", QString::fromUtf8("/tmp/véд/ö.mp4"));
        t->SetValue("Count", -17);
        // The cast makes 0xFF102030 the negative number -15720400 and then widens it with its
        // sign. Read back as unsigned it would be 4279246896.
        t->SetValue("Big", qint64(int32_t(0xFF102030u)));
        t->SetValue("Flag", true);
        t->SetValue("When", when);
        t->SetPicture("Shot", shot);
        t->Post();
        t->Append();
        // False is the one value set here. It has to come back as a stored false, while the
        // untouched Count and Shot come back null.
        t->SetValue("Flag", false);
        t->Post();
    }
    auto t = Open(File());
    ASSERT_EQ(t->RecordCount(), 2);
    t->First();
    EXPECT_EQ(t->AsString("Name"), QString::fromUtf8("Ærø ñ 日本"));
    EXPECT_EQ(t->AsString("Path"), QString::fromUtf8("/tmp/véд/ö.mp4"));
    EXPECT_EQ(t->Value("Count").toInt(), -17);
    EXPECT_EQ(t->Value("Big").toLongLong(), qint64(int32_t(0xFF102030u)));
    EXPECT_LT(t->Value("Big").toLongLong(), 0);
    EXPECT_TRUE(t->Value("Flag").toBool());
    EXPECT_EQ(t->Value("When").toDateTime(), when);
    // Both sides are compared as ARGB32, so the format in which the table returns the picture does
    // not matter.
    EXPECT_EQ(t->Picture("Shot").convertToFormat(QImage::Format_ARGB32), shot);
    t->Next();
    EXPECT_FALSE(t->Value("Flag").isNull());
    EXPECT_FALSE(t->Value("Flag").toBool());
    EXPECT_TRUE(t->Value("Count").isNull());
    EXPECT_TRUE(t->Picture("Shot").isNull());
}

TEST_F(TableTest, TextIsCutToItsFieldButPathsStayWhole)
{
    auto t = Open(File());
    const QString longPath = "/media/" + QString(300, 'p') + ".mkv";
    t->Append();
    t->SetValue("Name", "abcdefghijKLMN");
    t->SetValue("Path", longPath);
    t->Post();
    EXPECT_EQ(t->AsString("Name"), "abcdefghij");
    EXPECT_EQ(t->AsString("Path"), longPath);
    // Lookup() returns the ID of the matching row, or -1 without one. It has to compare all 311
    // characters, not the 12 of the field's size.
    EXPECT_EQ(t->Lookup("Path", longPath), t->CurrentId());
    // A cut never leaves half of a surrogate pair behind.
    const QString emoji = QString(9, 'x') + QString::fromUtf8("😀");
    // The emoji takes two UTF-16 units, so the text has 11 and a plain cut at 10 would fall
    // between them. The whole emoji goes and nine characters are left.
    EXPECT_EQ(TTable::CutText(emoji, 10), QString(9, 'x'));
}

TEST_F(TableTest, UserTextNeverChangesTheStatement)
{
    auto t = Open(File());
    // The quotes would end a literal early if the text were pasted into the SQL. The last two are
    // LIKE wildcards: as a pattern, % would match all seven rows, so a count of 1 shows an exact
    // comparison.
    const QStringList names = {"It's mine", "a\"b", "x' OR '1'='1", "'); DROP TABLE T; --", "%", "_"};
    for (const QString& n : names)
        Add(*t, "n", n);
    Add(*t, "n", "plain");
    for (const QString& n : names) {
        t->SetFilter({{"Path", n}});
        ASSERT_EQ(t->RecordCount(), 1) << n.toStdString();
        EXPECT_EQ(t->AsString("Path"), n);
        t->ClearFilter();
        EXPECT_TRUE(t->Locate("Path", n)) << n.toStdString();
        EXPECT_EQ(t->AsString("Path"), n);
        EXPECT_GE(t->Lookup("Path", n), 0);
    }
    EXPECT_FALSE(t->Locate("Path", "x' OR '1'='1' --"));
    EXPECT_EQ(t->Lookup("Path", "' OR 1=1 --"), -1);
    t->Close();
    EXPECT_EQ(Open(File())->RecordCount(), names.size() + 1);
}

TEST_F(TableTest, IndexOrdersRecordsAndKeepsTheCursor)
{
    auto t = Open(File());
    Add(*t, "b", "/2");
    Add(*t, "a", "/3");
    Add(*t, "b", "/1");
    Add(*t, "c", "/0");
    // This record is second in the order of adding and first by Name. The cursor has to follow the
    // record to its new place, not stay at the same position.
    t->Locate("Path", "/3");
    t->SetIndexFieldNames("Name;Path");
    EXPECT_EQ(t->AsString("Path"), "/3");
    QStringList order;
    for (t->First(); !t->Eof(); t->Next())
        order << t->AsString("Name") + t->AsString("Path");
    EXPECT_EQ(order, (QStringList{"a/3", "b/1", "b/2", "c/0"}));
    // An empty list brings back the order in which the rows were added; an unknown field name
    // throws.
    t->SetIndexFieldNames("");
    EXPECT_EQ(Names(*t), (QStringList{"b", "a", "b", "c"}));
    EXPECT_THROW(t->SetIndexFieldNames("Nope"), ETableError);
}

TEST_F(TableTest, PendingRecordsPostOnlyWhenFilled)
{
    auto t = Open(File());
    t->Append();  // left empty: dropped by the next operation
    t->Append();
    t->SetValue("Name", "kept");
    t->Append();  // posts "kept" first
    // Drops the record begun last, so of the three appended just "kept" remains.
    t->Cancel();
    EXPECT_EQ(Names(*t), QStringList{"kept"});

    t->First();
    t->Edit();
    t->SetValue("Name", "renamed");
    t->Next();  // moving on posts the edit
    EXPECT_EQ(t->State(), TDataSetState::Browse);
    Add(*t, "second", "/s");
    t->Locate("Name", "renamed");
    t->Delete();
    EXPECT_EQ(Names(*t), QStringList{"second"});
    EXPECT_EQ(Open(File())->RecordCount(), 1);
}

TEST_F(TableTest, TwoObjectsOnOneFileSeeEachOthersRecords)
{
    auto a = Open(File());
    auto b = Open(File());
    Add(*a, "from a", "/a");
    // b read its rows when it opened, before a added one, so its count is still 0.
    EXPECT_EQ(b->RecordCount(), 0);
    EXPECT_TRUE(b->Locate("Path", "/a"));  // a look-up reaches the file
    Add(*b, "from b", "/b");
    a->Refresh();
    EXPECT_EQ(Names(*a), (QStringList{"from a", "from b"}));

    // An edit writes only the fields it set.
    a->Locate("Path", "/a");
    // Both objects now edit the same row. Had a written back the whole record it read, its later
    // Post() would undo the Count of 5 that b stored.
    a->Edit();
    b->Locate("Path", "/a");
    b->Edit();
    b->SetValue("Count", 5);
    b->Post();
    a->SetValue("Name", "renamed");
    a->Post();
    EXPECT_EQ(a->Value("Count").toInt(), 5);
    EXPECT_EQ(a->AsString("Name"), "renamed");
}

namespace {

// Returns void because ASSERT_EQ requires it. A failure here leaves this helper alone; the calling
// test goes on.
void MakeOtherDatabase(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

TEST_F(TableTest, UnreadableFilesAreMovedAsideUntouched)
{
    // One way to spoil a file: make writes it at the given path, and reason is text that the
    // recovery note has to contain.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* reason;
    };
    const QString good = File("good.cds");
    {
        auto t = Open(good);
        // These 300 rows of over 100 characters take the file well past 4096 bytes, where the
        // "damaged pages" case starts to overwrite.
        for (int i = 0; i < 300; ++i)
            Add(*t, QString::number(i), QString(100, 'x') + QString::number(i));
    }
    const QByteArray goodBytes = ReadAll(good);
    const std::vector<Case> cases = {
        {"not a database", [](const QString& f) {
             QFile out(f);
             out.open(QIODevice::WriteOnly);
             out.write(QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ") + QByteArray(5000, 'z'));
         }, "not a database"},
        {"damaged pages", [&](const QString& f) {
             QByteArray bytes = goodBytes;
             // The first 4096 bytes stay whole, so the file still begins like a database and the
             // damage shows only further in.
             for (int i = 4096; i < bytes.size(); i += 7)
                 bytes[i] = char(0xA5);
             QFile out(f);
             out.open(QIODevice::WriteOnly);
             out.write(bytes);
         }, "damaged"},
        {"damaged index", [&](const QString& f) {
             // Pages all sound, but an index whose entries are not its rows'.
             QFile::copy(good, f);
             sqlite3* db = nullptr;
             sqlite3_open(f.toUtf8().constData(), &db);
             // The index is filled from Name, then its stored definition is changed to Path.
             // SQLite accepts the UPDATE of sqlite_master only with writable_schema on, hence the
             // order of the statements.
             sqlite3_exec(db,
                          "CREATE INDEX ByName ON T(Name); PRAGMA writable_schema=ON; "
                          "UPDATE sqlite_master SET sql='CREATE INDEX ByName ON T(Path)' WHERE name='ByName';",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }, "damaged"},
        {"another table", [](const QString& f) { MakeOtherDatabase(f, "CREATE TABLE Other (x INTEGER)"); },
         "no table T"},
        {"a field missing", [](const QString& f) { MakeOtherDatabase(f, "CREATE TABLE T (ID INTEGER, Name TEXT)"); },
         "no field Path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = File(QString("case-%1.cds").arg(c.name).replace(' ', '_'));
        c.make(file);
        const QByteArray before = ReadAll(file);

        // Plain Open() throws and leaves every byte as it was. It has to be tried first, because
        // OpenOrRecover() below moves the file away.
        TTable strict("T", Fields());
        strict.FileName = file;
        EXPECT_THROW(strict.Open(), ETableError);
        EXPECT_EQ(ReadAll(file), before);

        TTable t("T", Fields());
        t.FileName = file;
        // The old file gets a new name beginning with its own and ".unreadable-", an empty table
        // takes its path, and the note names both files and the reason.
        const QString note = t.OpenOrRecover();
        EXPECT_TRUE(note.contains(file)) << note.toStdString();
        EXPECT_TRUE(note.contains(c.reason)) << note.toStdString();
        const QStringList aside = QDir(dir.path()).entryList({QFileInfo(file).fileName() + ".unreadable-*"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(note.contains(aside[0]));
        EXPECT_EQ(ReadAll(dir.filePath(aside[0])), before);
        // The fresh table works and is kept.
        EXPECT_TRUE(t.IsEmpty());
        Add(t, "new", "/new");
        t.Close();
        EXPECT_EQ(Open(file)->RecordCount(), 1);
    }
}

TEST_F(TableTest, AFileLockedElsewhereIsLeftAsItIs)
{
    const QString file = File("locked.cds");
    {
        auto t = Open(file);
        for (int i = 0; i < 5; ++i)
            Add(*t, QString::number(i), "/p" + QString::number(i));
    }
    const QByteArray before = ReadAll(file);
    // A writer's lock leaves the five rows readable and gives no note. An exclusive lock gives a
    // table that opens empty with a note, though the file still holds its rows.
    struct Case {
        const char* name;
        const char* lock;
        const char* note;  // what the note says; empty: none
        int records;
    } cases[] = {
        {"being written (readers may go on)", "BEGIN IMMEDIATE", "", 5},
        {"held exclusively", "BEGIN EXCLUSIVE", "is in use by another program", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* other = nullptr;
        // This connection plays the other program. Its lock lasts until the ROLLBACK, which comes
        // after t has been closed.
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, c.lock, nullptr, nullptr, nullptr), SQLITE_OK);
        TTable t("T", Fields());
        t.FileName = file;
        const QString note = t.OpenOrRecover();
        if (*c.note) {
            EXPECT_TRUE(note.contains(c.note)) << note.toStdString();
            EXPECT_TRUE(note.contains(file)) << note.toStdString();
        } else {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        }
        EXPECT_EQ(t.RecordCount(), c.records);
        t.Close();
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // A lock is not damage: nothing is moved aside, the bytes stay the same, and the five rows
        // open again once the lock is gone.
        EXPECT_TRUE(QDir(dir.path()).entryList({"locked.cds.unreadable-*"}).isEmpty());
        EXPECT_EQ(ReadAll(file), before);
        EXPECT_EQ(Open(file)->RecordCount(), 5);
    }
}

TEST_F(TableTest, EmptyFileBecomesATableAndUnopenableFolderFallsBackToMemory)
{
    // The unnamed QFile creates a file of 0 bytes and closes it at the end of the statement.
    QFile(File("empty.cds")).open(QIODevice::WriteOnly);
    TTable t("T", Fields());
    t.FileName = File("empty.cds");
    EXPECT_TRUE(t.OpenOrRecover().isEmpty());
    Add(t, "x", "/x");

    TTable m("T", Fields());
    // The folder does not exist, so no file can be made. The table still becomes active and takes
    // rows in memory, and the note says that they are not saved.
    m.FileName = dir.filePath("no/such/folder/T.cds");
    const QString note = m.OpenOrRecover();
    EXPECT_TRUE(note.contains("not saved")) << note.toStdString();
    ASSERT_TRUE(m.Active());
    Add(m, "kept in memory", "/m");
    EXPECT_EQ(m.RecordCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(m.FileName));
}

TEST(TableDefsTest, EveryTableCreatesItsFieldsAndIndex)
{
    QTemporaryDir dir;
    // The kinds are visited by number, 0 to 6; one added after them is covered only if this bound
    // grows too.
    for (int k = 0; k < 7; ++k) {
        auto t = MakeTable(TTableKind(k), dir.path() + "/");
        t->Open();
        if (!TableDef(TTableKind(k)).Index.isEmpty())
            t->SetIndexFieldNames(TableDef(TTableKind(k)).Index);
        t->Append();
        // Skips field 0 and gives each text field five characters more than its size, so Post()
        // has to cope with text that is too long.
        for (int f = 1; f < t->Fields().size(); ++f)
            if (t->Fields()[f].Type == TFieldType::String)
                t->SetValue(f, QString(t->Fields()[f].Size + 5, 'v'));
        t->Post();
        EXPECT_EQ(t->RecordCount(), 1);
        EXPECT_TRUE(QFileInfo::exists(t->FileName));
    }
}
