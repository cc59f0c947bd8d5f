// The "Favorites" tab's behaviour: the tiles mirror the Favorites table; "Add
// To Favorites" and "Delete from Favorites" work on the file in the player; a
// tile click plays its file; "Send" hands the file in the player to LAN
// sharing and "Share" opens the video-service window.
//
// UI thread only.
#pragma once

#include "core/StoredPicture.h"
#include "core/TFeature.h"

#include <QImage>
#include <QObject>
#include <functional>

class QListWidgetItem;

namespace vantelo {

class FavoritesTab;
class TTileDelegate;
class TWindowCore;

class FavoritesController : public QObject, public TFeature {
    Q_OBJECT
public:
    // Nothing of its own runs on: no thread, no converter.
    void Stop() override {}
    // Roles of a tile item besides the delegate's: the record's ID and the file's path.
    enum { IdRole = Qt::UserRole + 20, PathRole };
    // Stored pictures are at most this long on their long side.
    static constexpr int MaxShotSide = kShotSide;

    // Builds the tiles from the table (which is open by then).
    FavoritesController(TWindowCore& core, FavoritesTab& tab, QObject* parent = nullptr);

    // Takes the tile colour of the options again.
    void ApplyTileColor();
    TTileDelegate* Delegate() const { return delegate_; }

    // Rebuilds every tile from the table.
    void LoadTileList1();
    void AddFavClick();
    void DelFavClick();
    void TileClick(QListWidgetItem* item);
    void SendClick();
    void ShareClick();


    // The picture stored with the last add (the hidden picture of the player tool bar).
    QImage Image1;

    // `picture` made no larger than MaxShotSide on its long side.
    static QImage ScaledShot(const QImage& picture);
    // The bytes stored for `picture` (JPEG); empty for a null picture.
    static QByteArray StoredShot(const QImage& picture);
    // A tile picture of at most `tile` from stored picture bytes; null when they do not decode.
    static QImage TilePicture(const QByteArray& stored, QSize tile);

private:
    void AddTile(const QString& path, qint64 id, const QByteArray& picture);

    TWindowCore& core_;
    FavoritesTab& tab_;
    TTileDelegate* delegate_;
};

}  // namespace vantelo
