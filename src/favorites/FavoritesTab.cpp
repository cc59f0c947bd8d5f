/*
 * Builds the favorites page, a tool bar with four buttons above a tile list, and leaves the
 * behaviour to the code that uses its public control pointers.
 */
#include "FavoritesTab.h"

#include "core/WidgetKit.h"

#include <QListView>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

FavoritesTab::FavoritesTab(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FavoritesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toolBar = kit::Named<QToolBar>(this, "FavoritesToolBar");
    AddFavBtn = kit::Button(toolBar, "AddFavBtn", QObject::tr("Add To Favorites"));
    DelFavBtn = kit::Button(toolBar, "DelFavBtn", QObject::tr("Delete from Favorites"));
    ShareBtn = kit::Button(toolBar, "ShareBtn", QObject::tr("Share"));
    SendBtn = kit::Button(toolBar, "SendBtn", QObject::tr("Send"));
    // Being a child of the tool bar does not place a button; addWidget() does, from left to right
    // in this order.
    for (QPushButton* b : {AddFavBtn, DelFavBtn, ShareBtn, SendBtn})
        toolBar->addWidget(b);
    layout->addWidget(toolBar);
    TileList1 = kit::Tiles(this, "TileList1");
    // The stretch of 1 gives the list the height the tool bar leaves over.
    layout->addWidget(TileList1, 1);
}

}  // namespace vantelo
