// The "Favorites" tab: its tool bar and the tile list of favorite files.
// The controls keep their names, so handlers and tests find them.
#pragma once

#include <QWidget>

class QListView;
class QPushButton;
class QToolBar;

namespace vantelo {

class FavoritesTab : public QWidget {
    Q_OBJECT
public:
    explicit FavoritesTab(QWidget* parent = nullptr);

    QToolBar* toolBar = nullptr;
    QPushButton* AddFavBtn = nullptr;
    QPushButton* DelFavBtn = nullptr;
    QPushButton* ShareBtn = nullptr;
    QPushButton* SendBtn = nullptr;
    QListView* TileList1 = nullptr;
};

}  // namespace vantelo
