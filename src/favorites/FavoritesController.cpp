/*
 * Connects the favorites page with its tile model, the player and the sharing service. Adding,
 * deleting and sending take the path from the shared CURRENT_PATH, not from the selected tile;
 * only a tile click reads the path from its row. Changes go through the model, whose Failed signal
 * brings table errors back to one message handler.
 */
#include "FavoritesController.h"

#include "FavoritesTab.h"
#include "core/Prompts.h"
#include "core/StoredPicture.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"

#include <QListView>
#include <QPushButton>

namespace vantelo {

// The delegate has to exist before the model, which takes its tile size; the order of the members
// in the class ensures this.
FavoritesController::FavoritesController(TWindowCore& core, FavoritesTab& tab, QObject* parent)
    : QObject(parent), core_(core), tab_(tab), delegate_(new TTileDelegate(QSize(120, 110), this)),
      model_(new FavoritesModel(*core.Stores, core.Flags().FILE_DELIM2, delegate_->TileSize(), this))
{
    tab_.TileList1->setItemDelegate(delegate_);
    tab_.TileList1->setModel(model_);
    connect(model_, &TTileModel::Failed, this, [this](const QString& text) { Prompts().ShowError(core_.Window, text); });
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
    connect(tab_.TileList1, &QListView::clicked, this, &FavoritesController::TileClick);
    ApplyTileColor();
    // Loaded last, when Failed is already connected, so an error in the first read is shown too.
    LoadTileList1();
}

void FavoritesController::ApplyTileColor()
{
    delegate_->SetTileColor(QColor::fromRgba(core_.Options().TILE_COLOR));
    // A new colour in the delegate does not repaint the view by itself.
    tab_.TileList1->viewport()->update();
}

void FavoritesController::LoadTileList1()
{
    model_->Reload();
    tab_.TileList1->scrollToTop();
}

void FavoritesController::AddFavClick()
{
    // Without a duration from the player nothing is added, even if a path is set.
    if (core_.Playback->Duration() <= 0)
        return;
    const QString path = core_.Flags().CURRENT_PATH;
    if (path.isEmpty())
        return;
    // Kept small: a full picture per favorite makes the table huge and the tiles slow.
    Image1 = ScaledToFit(core_.Playback->CurrentPicture(), MaxShotSide);
    // The result is not needed here: a file that is a favorite already needs no message, and table
    // errors arrive through Failed.
    model_->Add(path, Image1);
}

void FavoritesController::DelFavClick()
{
    if (model_->rowCount() == 0)
        return;
    const QString path = core_.Flags().CURRENT_PATH.trimmed();
    if (!path.isEmpty())
        model_->Remove(path);
}

void FavoritesController::TileClick(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    core_.Playback->PlayMovie(index.data(PathRole).toString().trimmed());
    if (core_.Options().SETTABEDIT_FLG)
        core_.Tabs.Show(TTab::Editor);
}

void FavoritesController::SendClick()
{
    // Sharing can be null, so it is checked before use. An empty tile list also blocks sending,
    // although the file comes from the player.
    if (model_->rowCount() == 0 || !core_.Sharing)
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
