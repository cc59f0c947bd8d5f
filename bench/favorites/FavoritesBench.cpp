// Loading the favorites tiles at start-up: 1,000 favorites added from 1080p
// pictures (the player's picture of a full-HD video), then the wall time of
// building the tab from the table, as a restart does, and the table's size.
// Usage: bench_favorites_tiles [COUNT [FOLDER]]. Goal: 1,000 tiles in under 1 s.
#include "core/Prompts.h"
#include "core/TWindowCore.h"
#include "data/TTable.h"
#include "favorites/FavoritesController.h"
#include "favorites/FavoritesTab.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>

using namespace vantelo;

namespace {

class Player : public TPlayback {
public:
    QImage Picture;
    bool PlayMovie(const QString&) override { return true; }
    bool PlayReceivedFile(const QString&) override { return true; }
    QImage CurrentPicture() const override { return Picture; }
    double Position() const override { return 0; }
    double Duration() const override { return 60; }
    double Speed() const override { return 1; }
    QString VideoFilters() const override { return {}; }
    QString AudioFilters() const override { return {}; }
    void SetFilters(const QString&, const QString&) override {}
    void Seek(double) override {}
};

QImage FullHd(int n)
{
    QImage img(1920, 1080, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1920, 1080);
    g.setColorAt(0, QColor::fromHsv(n * 37 % 360, 200, 220));
    g.setColorAt(1, QColor::fromHsv(n * 91 % 360, 160, 60));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 120));
    p.drawText(img.rect(), Qt::AlignCenter, QString::number(n));
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    // A folder given that holds a table already is loaded as it is.
    QTemporaryDir temp;
    const QDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path());
    const bool reuse = QFileInfo::exists(dir.filePath(QStringLiteral("DataFiles/Favorites.cds")));
    Player player;
    QElapsedTimer addTime;
    if (!reuse) {
        TWindowCore core(nullptr);
        core.State.SetPaths(dir.path());
        QDir().mkpath(core.State.DATAPATH);
        core.OpenStores(nullptr);
        core.Playback = &player;
        FavoritesTab tab;
        FavoritesController ctl(core, tab);
        addTime.start();
        for (int i = 0; i < count; ++i) {
            player.Picture = FullHd(i);
            core.State.CURRENT_PATH = dir.filePath(QStringLiteral("clip%1.mp4").arg(i, 4, 10, QLatin1Char('0')));
            ctl.AddFavClick();
        }
        std::printf("add %d favorites: %.2f s\n", count, addTime.elapsed() / 1000.0);
    }
    // A restart: the table is opened and the tiles built from it.
    QElapsedTimer loadTime;
    loadTime.start();
    TWindowCore core(nullptr);
    core.State.SetPaths(dir.path());
    core.OpenStores(nullptr);
    const qint64 openMs = loadTime.elapsed();
    FavoritesTab tab;
    FavoritesController ctl(core, tab);
    const qint64 totalMs = loadTime.elapsed();
    // The parts: reading the records, decoding the pictures, a rebuild.
    QElapsedTimer part;
    part.start();
    QList<QByteArray> shots;
    TTable& t = core.Stores->ClientDataSet1();
    for (t.First(); !t.Eof(); t.Next())
        shots << t.Value(QStringLiteral("MoveShot")).toByteArray();
    const qint64 readMs = part.restart();
    for (const QByteArray& shot : shots)
        TilePicture(shot, QSize(120, 110));
    const qint64 decodeMs = part.restart();
    ctl.LoadTileList1();
    const qint64 rebuildMs = part.elapsed();
    std::printf("read records: %lld ms, decode pictures: %lld ms, rebuild tiles: %lld ms\n",
                static_cast<long long>(readMs), static_cast<long long>(decodeMs), static_cast<long long>(rebuildMs));
    const qint64 size = QFileInfo(core.State.DATAPATH + QStringLiteral("Favorites.cds")).size();
    std::printf("tiles: %d\nopen tables: %lld ms\nopen + build tiles: %lld ms (goal < 1000 ms)\n"
                "Favorites.cds: %.1f MiB (%.1f KiB per favorite)\n",
                ctl.Model().rowCount(), static_cast<long long>(openMs), static_cast<long long>(totalMs),
                size / 1048576.0, size / 1024.0 / std::max(1, count));
    return (reuse || ctl.Model().rowCount() == count) && totalMs < 1000 ? 0 : 1;
}
