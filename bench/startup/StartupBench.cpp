// Start-up with full tables: the main window is created in a folder whose
// seven table files hold 10,000 records each (with thumbnails in the picture
// fields), then shown with both history grids painted. Prints each run's time, the median, and the time the
// sqlite3 command-line tool takes to check and count the same files, as a
// reference on this machine.
//
//   bench_startup [folder] [records]   (default: a temporary folder, 10000)
#include "shell/TVantel1.h"
#include "editing/CutJoinMergeTab.h"
#include "capture/CaptureTab.h"
#include "data/TDataStores.h"
#include "core/THistGrid.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTabWidget>
#include <QAbstractItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

using namespace vantelo;

namespace {

// Fills the seven tables once, outside the measured time, then creates and paints the main window
// five times and runs the sqlite3 tool five times over the same files. The pictures are small
// generated PNGs whose pattern shifts with the number given. Tables that already hold enough
// records are kept, so a named folder can serve several runs. The exit code depends on the median
// of the window runs alone; the tool's time is only reported as a ratio.
QByteArray Thumbnail(int n)
{
    QImage img(96, 54, QImage::Format_RGB32);
    // Each channel wraps at 256: with n = 37, the pixel at x = 10, y = 2 gets red 67, green 15 and
    // blue 57.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 3 + n) % 256, (y * 5 + n / 7) % 256, (x * y + n) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Fills every table with `records` records in one transaction per file.
void Populate(const QString& dataPath, int records)
{
    // The loop number is cast straight to a table kind, so it relies on the kinds being numbered
    // from 0 to 6.
    for (int k = 0; k < 7; ++k) {
        const TTableKind kind = TTableKind(k);
        auto table = MakeTable(kind, dataPath);
        table->Open();
        const int count = kind == TTableKind::Options ? 1 : records;
        // A table with enough records is skipped; one with fewer gets the full count inserted on
        // top of what it holds.
        if (table->RecordCount() >= count)
            continue;
        table->Close();
        sqlite3* db = nullptr;
        sqlite3_open(table->FileName.toUtf8().constData(), &db);
        // Without an open transaction SQLite would commit each INSERT by itself, which is far
        // slower for thousands of records.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const TTableDef& def = TableDef(kind);
        QStringList names, marks;
        // Field 0 is left out of the INSERT. SQLite numbers parameters from 1, so the first mark
        // belongs to field 1 and the same f serves as field index and parameter number in the
        // binds below.
        for (int f = 1; f < def.Fields.size(); ++f) {
            names << '"' + def.Fields[f].Name + '"';
            marks << "?";
        }
        const QByteArray sql = QString("INSERT INTO \"%1\" (%2) VALUES (%3)")
                                   .arg(def.Name, names.join(','), marks.join(','))
                                   .toUtf8();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        for (int r = 0; r < count; ++r) {
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(st);
            // The 64 pictures are encoded once, at the first record inserted, and shared by all
            // tables after that. Records take them in turn: record 70 gets picture 6.
            static QVector<QByteArray> shots;
            if (shots.isEmpty())
                for (int i = 0; i < 64; ++i)
                    shots << Thumbnail(i * 37);
            const QByteArray& shot = shots[r % shots.size()];
            for (int f = 1; f < def.Fields.size(); ++f) {
                const TFieldDef& fd = def.Fields[f];
                switch (fd.Type) {
                case TFieldType::Picture:
                    sqlite3_bind_blob(st, f, shot.constData(), int(shot.size()), SQLITE_TRANSIENT);
                    break;
                case TFieldType::String: {
                    // Record 100 gives a path in folder 3, since 100 % 97 is 3, ending in the
                    // field's name and "-100.mp4". It is then cut to the field's size, or passed
                    // with 0 as the size when KeepWhole is set.
                    const QByteArray text =
                        TTable::CutText(QString("/media/videos/%1/%2-%3.mp4").arg(r % 97).arg(fd.Name).arg(r),
                                        fd.KeepWhole ? 0 : fd.Size)
                            .toUtf8();
                    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; text is destroyed at
                    // the end of this case, before the step that inserts it.
                    sqlite3_bind_text(st, f, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                    break;
                }
                // A string literal outlives the statement, so SQLITE_STATIC can spare the copy
                // here.
                case TFieldType::DateTime: sqlite3_bind_text(st, f, "2026-01-01T10:00:00.000Z", -1, SQLITE_STATIC); break;
                // The remaining types get whole numbers of alternating sign: 0, -1, 2, -3 and so
                // on.
                default: sqlite3_bind_int64(st, f, r % 2 ? -r : r); break;
                }
            }
            sqlite3_step(st);
        }
        // The statement is finalized first because sqlite3_close refuses to close a connection
        // that still has one.
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

// Returns the milliseconds from just before the window is constructed until both grids are
// painted, and puts the construction part in openMs. The window lives in an inner block, so it is
// destroyed before the folder is changed back, and its destruction is not timed.
double RunOnce(const QString& root, double* openMs)
{
    // The window works in the current folder, as the program does.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root);
    QElapsedTimer timer;
    timer.start();
    double ms = 0;
    {
        TVantel1 window({QStringLiteral("vantelo")});
        *openMs = double(timer.nsecsElapsed()) / 1e6;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "window not exposed\n");
        // Both history grids fetch and paint their rows.
        window.TabControl1->setCurrentIndex(2);
        // grab renders the widget before it returns, so the painting falls inside the measured
        // time.
        window.CutJoinMerge->Grid1->viewport()->grab();
        window.TabControl1->setCurrentIndex(4);
        window.Capture->Grid2->viewport()->grab();
        QApplication::processEvents();
        ms = double(timer.nsecsElapsed()) / 1e6;
        // Checked after the time is taken, so it adds nothing to the result; empty grids give a
        // warning, not a failure.
        if (window.CutJoinMerge->Grid1->model()->rowCount() < 1 || window.Capture->Grid2->model()->rowCount() < 1)
            std::fprintf(stderr, "grids are empty\n");
        window.close();
    }
    // Needed when root is a relative path: the next run would otherwise resolve it from inside
    // itself.
    QDir::setCurrent(previous);
    return ms;
}

// Sorts its own copy, so the caller's order stays. Five runs give the third smallest; an even
// count gives the upper of the two middle values. The vector must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int records = argc > 2 ? std::atoi(argv[2]) : 10000;
    // SQLite creates a missing file but not a missing folder, so this comes before the tables are
    // filled.
    QDir().mkpath(root + "/DataFiles");

    QElapsedTimer fill;
    fill.start();
    Populate(root + "/DataFiles/", records);
    std::printf("tables: 7 x %d records, %.1f MB, filled in %.1f s\n", records,
                [&] {
                    qint64 size = 0;
                    for (const QFileInfo& f : QDir(root + "/DataFiles").entryInfoList(QDir::Files))
                        size += f.size();
                    return double(size) / 1e6;
                }(),
                double(fill.elapsed()) / 1000.0);

    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        double openMs = 0;
        runs.push_back(RunOnce(root, &openMs));
        std::printf("start-up run %d: %.1f ms (window created after %.1f ms)\n", i + 1, runs.back(), openMs);
    }
    const double ours = Median(runs);
    std::printf("start-up median: %.1f ms (goal: under 1000 ms)\n", ours);

    // Reference: the sqlite3 tool checking and counting the same seven files.
    QStringList files = QDir(root + "/DataFiles").entryList({"*.cds"}, QDir::Files);
    std::vector<double> refs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        for (const QString& f : files) {
            QProcess p;
            p.start("sqlite3", {root + "/DataFiles/" + f, "PRAGMA quick_check; SELECT count(*) FROM sqlite_master;"});
            // No time limit, and one file after another, so the reference includes starting the
            // tool once per file.
            p.waitForFinished(-1);
        }
        refs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double ref = Median(refs);
    std::printf("sqlite3 tool, check and count of the same files: %.1f ms; ratio %.2f\n", ref, ours / ref);
    return ours < 1000.0 ? 0 : 1;
}
