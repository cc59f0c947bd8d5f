// The history log window over full tables: History, TethHist and SldShwHist
// hold 10,000 records each (thumbnails in the picture fields). Each run makes
// the window, shows it and waits until all three grids have painted their
// visible rows (thumbnails decoded); then one record is added the way a Save
// adds it and the time until the open window shows it is taken. Prints every
// run, the medians, and exits non-zero when the median opening misses 0.5 s.
//
//   bench_historywindow [folder] [records]   (default: a temporary folder, 10000)
#include "core/TWindowCore.h"
#include "data/TDataStores.h"
#include "windows/THistLog1.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

using namespace vantelo;

namespace {

QByteArray Thumbnail(int n)
{
    QImage img(96, 54, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 3 + n) % 256, (y * 5 + n / 7) % 256, (x * y + n) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

void Populate(const QString& dataPath, TTableKind kind, int records)
{
    auto table = MakeTable(kind, dataPath);
    table->Open();
    if (table->RecordCount() >= records)
        return;
    table->Close();
    const TTableDef& def = TableDef(kind);
    sqlite3* db = nullptr;
    sqlite3_open(table->FileName.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    QStringList names, marks;
    for (int f = 1; f < def.Fields.size(); ++f) {
        names << '"' + def.Fields[f].Name + '"';
        marks << "?";
    }
    const QByteArray sql =
        QString("INSERT INTO \"%1\" (%2) VALUES (%3)").arg(def.Name, names.join(','), marks.join(',')).toUtf8();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
    QVector<QByteArray> shots;
    for (int i = 0; i < 64; ++i)
        shots << Thumbnail(i * 37);
    for (int r = 0; r < records; ++r) {
        sqlite3_reset(st);
        for (int f = 1; f < def.Fields.size(); ++f) {
            const TFieldDef& fd = def.Fields[f];
            if (fd.Type == TFieldType::Picture) {
                const QByteArray& shot = shots[r % shots.size()];
                sqlite3_bind_blob(st, f, shot.constData(), int(shot.size()), SQLITE_TRANSIENT);
            } else {
                const QByteArray text =
                    TTable::CutText(QString("/media/videos/%1/%2-%3.mp4").arg(r % 97).arg(fd.Name).arg(r),
                                    fd.KeepWhole ? 0 : fd.Size)
                        .toUtf8();
                sqlite3_bind_text(st, f, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
        }
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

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

    TWindowCore core(nullptr);
    core.State.SetPaths(root);
    QDir().mkpath(core.State.DATAPATH);
    QElapsedTimer fill;
    fill.start();
    for (TTableKind kind : {TTableKind::History, TTableKind::TethHist, TTableKind::SldShwHist})
        Populate(core.State.DATAPATH, kind, records);
    std::printf("tables: 3 x %d records, filled in %.1f s\n", records, double(fill.elapsed()) / 1000.0);
    core.OpenStores([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });

    std::vector<double> opens, adds;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        THistLog1 window(core);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "window not exposed\n");
        // The sharing and slide-show grids are scrolled to their picture column,
        // so the visible rows' thumbnails are decoded and painted too.
        for (QTableView* g : {window.Grid2, window.Grid3})
            g->scrollTo(g->model()->index(0, 5));
        for (QTableView* g : {window.Grid1, window.Grid2, window.Grid3})
            g->viewport()->grab();
        QApplication::processEvents();
        opens.push_back(double(timer.nsecsElapsed()) / 1e6);
        int shown = 0;
        for (QTableView* g : {window.Grid1, window.Grid2, window.Grid3})
            shown += g->model()->rowCount();
        const int decoded = qobject_cast<THistLogModel*>(window.Grid2->model())->DecodedCount() +
                            qobject_cast<THistLogModel*>(window.Grid3->model())->DecodedCount();

        // A Save while the window is open.
        timer.restart();
        core.Stores->AddHistoryRecord("S", "/in/bench.mkv", "", QString("/out/bench-%1.mp4").arg(i));
        window.Grid1->viewport()->grab();
        adds.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (window.Grid1->model()->rowCount() != records + i + 1)
            std::fprintf(stderr, "the new record is not shown\n");
        std::printf("run %d: opened and painted in %.1f ms (%d rows, %d thumbnails decoded); "
                    "a new record shown after %.1f ms\n",
                    i + 1, opens.back(), shown, decoded, adds.back());
    }
    const double open = Median(opens);
    std::printf("history window median: %.1f ms to open (goal: under 500 ms), %.1f ms to show a new record\n", open,
                Median(adds));
    return open < 500.0 ? 0 : 1;
}
