#include "FavoritesController.h"

#include "FavoritesTab.h"
#include "core/StoredPicture.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"
#include "data/TTable.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QListWidget>
#include <QPushButton>

namespace vantelo {

namespace {

const QString kPath = QStringLiteral("Path");

QString AfterLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.mid(at + 1);
}

}  // namespace

FavoritesController::FavoritesController(TWindowCore& core, FavoritesTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab), delegate_(new TTileDelegate(QSize(120, 110), this))
{
    tab_.TileList1->setItemDelegate(delegate_);
    connect(&core_.Events, &TCoreEvents::TileColorChanged, this, &FavoritesController::ApplyTileColor);
    tab_.AddFavBtn->setToolTip(QStringLiteral("Add Current Video or Music File to Favorites"));
    tab_.DelFavBtn->setToolTip(QStringLiteral("Delete Current Video or Music File to Favorites"));
    tab_.SendBtn->setToolTip(QStringLiteral("Send Current Video or Music File to  another User on the LAN"));
    // Sending waits for a peer to be found.
    tab_.SendBtn->setEnabled(false);
    connect(tab_.AddFavBtn, &QPushButton::clicked, this, &FavoritesController::AddFavClick);
    connect(tab_.DelFavBtn, &QPushButton::clicked, this, &FavoritesController::DelFavClick);
    connect(tab_.SendBtn, &QPushButton::clicked, this, &FavoritesController::SendClick);
    connect(tab_.ShareBtn, &QPushButton::clicked, this, &FavoritesController::ShareClick);
    connect(tab_.TileList1, &QListWidget::itemClicked, this, &FavoritesController::TileClick);
    ApplyTileColor();
    LoadTileList1();
}

void FavoritesController::ApplyTileColor()
{
    delegate_->SetTileColor(QColor::fromRgba(core_.Options().TILE_COLOR));
    tab_.TileList1->viewport()->update();
}

QImage FavoritesController::ScaledShot(const QImage& picture) { return ScaledToFit(picture, MaxShotSide); }

// Kept as JPEG: a thousand tiles decode in a fraction of the time PNG takes.
QByteArray FavoritesController::StoredShot(const QImage& picture) { return StoredJpeg(picture, 90); }

QImage FavoritesController::TilePicture(const QByteArray& stored, QSize tile)
{
    if (stored.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(stored);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // Pictures stored whole by older versions are decoded small.
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > tile.width() || full.height() > tile.height()))
        reader.setScaledSize(full.scaled(tile, Qt::KeepAspectRatio));
    return reader.read();
}

void FavoritesController::AddTile(const QString& path, qint64 id, const QByteArray& picture)
{
    const QString name = AfterLast(path, core_.Flags().FILE_DELIM2).trimmed();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString caption = dot > 0 ? name.left(dot) : name;
    const QString badge = dot >= 0 ? name.mid(dot + 1).toLower().trimmed() : QString();
    auto* item = new QListWidgetItem(caption);
    item->setData(TTileDelegate::BadgeRole, badge);
    item->setToolTip(caption);
    // A picture that does not decode leaves the tile without one.
    const QImage image = TilePicture(picture, delegate_->TileSize());
    if (!image.isNull())
        item->setData(TTileDelegate::PictureRole, image);
    item->setData(IdRole, id);
    item->setData(PathRole, path);
    tab_.TileList1->addItem(item);
}

void FavoritesController::LoadTileList1()
{
    QListWidget* list = tab_.TileList1;
    list->setUpdatesEnabled(false);
    list->clear();
    TTable& t = core_.Stores->ClientDataSet1();
    try {
        if (t.Active()) {
            t.SetIndexFieldNames(QString());
            for (t.First(); !t.Eof(); t.Next()) {
                const QString path = t.AsString(kPath);
                // The empty record a new table starts with is no favorite.
                if (path.trimmed().isEmpty())
                    continue;
                AddTile(path, t.CurrentId(), t.Value(QStringLiteral("MoveShot")).toByteArray());
            }
            t.SetIndexFieldNames(kPath);
        }
    } catch (const ETableError& e) {
        if (core_.Stores->OnError)
            core_.Stores->OnError(QString::fromUtf8(e.what()));
    }
    list->scrollToTop();
    list->setUpdatesEnabled(true);
}

void FavoritesController::AddFavClick()
{
    if (core_.Playback->Duration() <= 0)
        return;
    const QString path = core_.Flags().CURRENT_PATH;
    if (path.isEmpty())
        return;
    // Kept small: a full picture per favorite makes the table huge and the tiles slow.
    Image1 = ScaledShot(core_.Playback->CurrentPicture());
    if (!core_.Stores->AddFavoritesRecord(path, Image1))
        return;
    TTable& t = core_.Stores->ClientDataSet1();
    try {
        const qint64 id = t.Lookup(kPath, path);
        if (id < 0 || !t.Locate(kPath, path))
            return;
        // Kept as JPEG: a thousand tiles decode in a fraction of the time PNG takes.
        const QByteArray shot = StoredShot(Image1);
        if (!shot.isEmpty()) {
            t.Edit();
            t.SetValue(QStringLiteral("MoveShot"), shot);
            t.Post();
        }
        AddTile(path, id, t.Value(QStringLiteral("MoveShot")).toByteArray());
    } catch (const ETableError& e) {
        if (core_.Stores->OnError)
            core_.Stores->OnError(QString::fromUtf8(e.what()));
    }
}

void FavoritesController::DelFavClick()
{
    if (tab_.TileList1->count() == 0)
        return;
    const QString path = core_.Flags().CURRENT_PATH.trimmed();
    TTable& t = core_.Stores->ClientDataSet1();
    try {
        if (path.isEmpty() || !t.Active() || !t.Locate(kPath, path))
            return;
        t.Delete();
    } catch (const ETableError& e) {
        if (core_.Stores->OnError)
            core_.Stores->OnError(QString::fromUtf8(e.what()));
        return;
    }
    LoadTileList1();
}

void FavoritesController::TileClick(QListWidgetItem* item)
{
    if (!item || tab_.TileList1->count() == 0)
        return;
    core_.Playback->PlayMovie(item->data(PathRole).toString().trimmed());
    if (core_.Options().SETTABEDIT_FLG)
        core_.Tabs.Show(TTab::Editor);
}

void FavoritesController::SendClick()
{
    if (tab_.TileList1->count() == 0 || !core_.Sharing)
        return;
    // The file sent is the one in the player.
    core_.Sharing->SendFile(core_.Sharing->SelectedPeer(), core_.Flags().CURRENT_PATH);
}

void FavoritesController::ShareClick()
{
    if (core_.AuxWindows)
        core_.AuxWindows->ShowVideoService();
}

}  // namespace vantelo
