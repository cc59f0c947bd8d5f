// The "Favorites" tab's behaviour: the tiles mirror the Favorites table; "Add
// To Favorites" and "Delete from Favorites" work on the file in the player; a
// tile click plays its file; "Send" hands the file in the player to LAN
// sharing and "Share" opens the video-service window.
//
// UI thread only.
#pragma once

#include "core/StoredPicture.h"
#include "core/TFeature.h"
#include "FavoritesModel.h"

#include <QImage>
#include <QObject>

namespace vantelo {

class FavoritesTab;
class TTileDelegate;
class TWindowCore;

class FavoritesController : public QObject, public TFeature {
    Q_OBJECT
public:
    // Nothing of its own runs on: no thread, no converter.
    void Stop() override {}
    // Roles of a tile besides the delegate's: the record's ID and the file's path.
    enum { IdRole = TTileModel::IdRole, PathRole = TTileModel::PathRole };
    // Stored pictures are at most this long on their long side.
    static constexpr int MaxShotSide = kShotSide;

    // Builds the tiles from the table (which is open by then).
    FavoritesController(TWindowCore& core, FavoritesTab& tab, QObject* parent = nullptr);

    // Takes the tile colour of the options again.
    void ApplyTileColor();
    TTileDelegate* Delegate() const { return delegate_; }
    FavoritesModel& Model() { return *model_; }

    // Reads every tile again from the table.
    void LoadTileList1();
    void AddFavClick();
    void DelFavClick();
    void TileClick(const QModelIndex& index);
    void SendClick();
    void ShareClick();

    // The picture stored with the last add (the hidden picture of the player tool bar).
    QImage Image1;

private:
    TWindowCore& core_;
    FavoritesTab& tab_;
    TTileDelegate* delegate_;
    FavoritesModel* model_;
};

}  // namespace vantelo
