/*
 * Installs a tile delegate, owned by the controller, on the favorites list and gives it the
 * options' colour; after a change of that option, ApplyTileColor() must be called again.
 */
#include "FavoritesController.h"

#include "FavoritesTab.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"

#include <QListWidget>

namespace vantelo {

FavoritesController::FavoritesController(TWindowCore& core, FavoritesTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab), delegate_(new TTileDelegate(QSize(120, 110), this))
{
    tab_.TileList1->setItemDelegate(delegate_);
    ApplyTileColor();
}

void FavoritesController::ApplyTileColor()
{
    delegate_->SetTileColor(QColor::fromRgba(core_.Options().TILE_COLOR));
    tab_.TileList1->viewport()->update();
}

}  // namespace vantelo
