// The "Favorites" tab's behaviour. For now: its tiles are drawn by the shared
// tile delegate on the options' tile colour.
#pragma once

#include <QObject>

namespace vantelo {

class FavoritesTab;
class TTileDelegate;
class TWindowCore;

class FavoritesController : public QObject {
    Q_OBJECT
public:
    FavoritesController(TWindowCore& core, FavoritesTab& tab, QObject* parent = nullptr);

    // Takes the tile colour of the options again.
    void ApplyTileColor();
    TTileDelegate* Delegate() const { return delegate_; }

private:
    TWindowCore& core_;
    FavoritesTab& tab_;
    TTileDelegate* delegate_;
};

}  // namespace vantelo
